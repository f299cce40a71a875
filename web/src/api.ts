// Every call to the loader goes through `api`: one place decides what a
// refused token, a failed operation or a vanished loader looks like.
import { callEnded, callStarted, refreshStatus, update } from "./store";
import { toast } from "./ui/toast";

export class ApiError extends Error {
  status: number;
  answer: any;
  constructor(message: string, status: number, answer: any) {
    super(message);
    this.status = status;
    this.answer = answer;
  }
}

// The text of a call that failed because the loader is gone; the banner
// says it, so callers never show it as a toast.
export const notConnected = "not connected";

function gone(): ApiError {
  update((s) => {
    s.notRunning = true;
  });
  return new ApiError(notConnected, 401, {});
}

// GET "/api/<path>" without a body; POST with one (JSON, or multipart form
// data for a FormData body). Resolves with the parsed answer (an answer
// that isn't JSON reads as {}); rejects with an ApiError.
export async function api<T = any>(path: string, body?: unknown): Promise<T> {
  if (body === undefined) return call<T>(path, body);
  // An operation: the loader is at work until it answers.
  callStarted();
  try {
    return await call<T>(path, body);
  } finally {
    callEnded();
  }
}

async function call<T>(path: string, body: unknown): Promise<T> {
  const init: RequestInit = { credentials: "same-origin" };
  if (body !== undefined) {
    init.method = "POST";
    if (body instanceof FormData) {
      init.body = body;
    } else {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
  }
  let res: Response;
  try {
    res = await fetch("/api/" + path, init);
  } catch {
    // Nothing answers: a loader that quit answers no request at all.
    throw gone();
  }
  if (res.status === 401) throw gone();
  let answer: any = {};
  try {
    answer = JSON.parse(await res.text());
  } catch {
    answer = {};
  }
  if (!res.ok || (answer !== null && typeof answer === "object" && answer.ok === false)) {
    const text = answer && typeof answer.error === "string" && answer.error ? answer.error : res.statusText;
    throw new ApiError(text || "HTTP " + res.status, res.status, answer);
  }
  return answer as T;
}

// Shows a failure as a toast: information when the user pressed Stop,
// nothing when the loader is gone (the banner says so).
export function showFailure(e: unknown): void {
  if (!(e instanceof ApiError)) {
    toast("error", String(e instanceof Error ? e.message : e));
    return;
  }
  if (e.message === notConnected) return;
  toast(e.answer?.stopped ? "info" : "error", e.message);
}

// A button's call: a success toast (the text may come from the answer), an
// error toast on failure, and a fresh status either way. Rejects after its
// toast unless `quiet`.
export async function act(
  path: string,
  body: unknown,
  ok: string | ((answer: any) => string),
  opts?: { quiet?: boolean },
): Promise<any> {
  try {
    const answer = await api(path, body);
    const text = typeof ok === "function" ? ok(answer) : ok;
    if (text) toast("success", text);
    return answer;
  } catch (e) {
    showFailure(e);
    if (!opts?.quiet) throw e;
    return undefined;
  } finally {
    void refreshStatus();
  }
}
