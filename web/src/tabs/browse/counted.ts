import { bigNumber } from "../../format";

// "1.5k likes", "1 view": a large number with its noun.
export function counted(n: number, noun: string): string {
  return `${bigNumber(n)} ${n === 1 ? noun : noun + "s"}`;
}
