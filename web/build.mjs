// Bundles the page into ONE self-contained HTML file: the template
// index.html with the style sheet and the script put inline, so the page
// needs nothing but the font and the icon from the loader.
//   node build.mjs [--out <file>]   (default: dist/index.html)
import { build } from "esbuild";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf("--out");
const out = outIndex >= 0 ? args[outIndex + 1] : join(here, "dist", "index.html");

const common = { bundle: true, minify: true, write: false, logLevel: "warning", target: ["chrome110"] };
const [script, style] = await Promise.all([
  build({
    ...common,
    entryPoints: [join(here, "src", "main.tsx")],
    format: "iife",
    jsx: "automatic",
    jsxImportSource: "preact",
    legalComments: "none",
  }),
  build({ ...common, entryPoints: [join(here, "src", "style", "index.css")], external: ["/fonts/*"] }),
]);

const js = script.outputFiles[0].text;
const css = style.outputFiles[0].text;
// Inline code must not be able to close its own element early.
if (/<\/script/i.test(js) || /<\/style/i.test(css)) {
  throw new Error("the bundle contains a closing tag of its own element");
}
const template = readFileSync(join(here, "index.html"), "utf8");
// Function replacements: "$" sequences in the code must stay as they are.
const page = template.replace("/*STYLE*/", () => css.trim()).replace("/*SCRIPT*/", () => js.trim());
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, page);
