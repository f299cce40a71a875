// The part of the WebKit page driver that runs inside the page: it finds the
// elements a locator names (CSS, ARIA role and accessible name, text, label,
// the filters) the way the Chromium tests' locators do, so one test text
// means the same elements in both engines. It is sent to the page as source
// text, so it must use nothing from outside itself.

export type Match = { s: string; exact?: boolean } | { re: string; flags: string };
export type Step =
  | { k: "css"; sel: string }
  | { k: "role"; role: string; name?: Match }
  | { k: "text"; m: Match }
  | { k: "label"; m: Match }
  | { k: "hasText"; m: Match }
  | { k: "has"; steps: Step[] }
  | { k: "nth"; n: number }
  | { k: "and"; steps: Step[] };

export interface Found {
  href: string;
  errors: string[]; // script errors since the last look
  els: unknown[]; // the elements (WebElements once back in the test)
  visible: boolean[];
  enabled: boolean[];
}

export function findInPage(steps: Step[]): Found {
  const w = window as any;
  // Script errors and blocked content are kept for the test, from the time
  // the driver first looks at a document on.
  if (!w.__tovErrors) {
    w.__tovErrors = [];
    window.addEventListener("error", (e) => w.__tovErrors.push(String(e.error ?? e.message)));
    window.addEventListener("unhandledrejection", (e) => w.__tovErrors.push(String(e.reason)));
    document.addEventListener("securitypolicyviolation", (e) =>
      w.__tovErrors.push(`Content Security Policy: ${e.violatedDirective} blocked ${e.blockedURI}`),
    );
  }
  const norm = (s: string | null | undefined) => (s ?? "").replace(/\s+/g, " ").trim();
  const matches = (text: string, m: Match) => {
    if ("re" in m) return new RegExp(m.re, m.flags).test(text);
    const want = norm(m.s);
    return m.exact ? text === want : text.toLowerCase().includes(want.toLowerCase());
  };
  const style = (e: Element) => getComputedStyle(e);
  const visible = (e: Element) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && style(e).visibility !== "hidden";
  };
  const hiddenForAria = (e: Element) => {
    if (style(e).visibility === "hidden") return true;
    for (let a: Element | null = e; a; a = a.parentElement) {
      if (a.getAttribute("aria-hidden") === "true" || style(a).display === "none") return true;
    }
    return false;
  };
  const implicitRole = (e: Element): string => {
    const tag = e.localName;
    const type = (e.getAttribute("type") ?? "").toLowerCase();
    switch (tag) {
      case "a":
      case "area":
        return e.hasAttribute("href") ? "link" : "";
      case "button":
        return "button";
      case "input":
        if (["button", "submit", "reset", "image"].includes(type)) return "button";
        if (type === "checkbox") return "checkbox";
        if (type === "radio") return "radio";
        if (type === "range") return "slider";
        if (type === "number") return "spinbutton";
        if (type === "search") return "searchbox";
        if (type === "hidden" || type === "file") return "";
        return "textbox";
      case "textarea":
        return "textbox";
      case "select":
        return (e as HTMLSelectElement).multiple || (e as HTMLSelectElement).size > 1 ? "listbox" : "combobox";
      case "option":
        return "option";
      case "h1": case "h2": case "h3": case "h4": case "h5": case "h6":
        return "heading";
      case "dialog":
        return "dialog";
      case "ul": case "ol": case "menu":
        return "list";
      case "li":
        return "listitem";
      case "nav":
        return "navigation";
      case "main":
        return "main";
      case "aside":
        return "complementary";
      case "section":
        return e.hasAttribute("aria-label") || e.hasAttribute("aria-labelledby") ? "region" : "";
      case "article":
        return "article";
      case "img":
        return e.getAttribute("alt") === "" ? "presentation" : "img";
      case "progress":
        return "progressbar";
      case "hr":
        return "separator";
      case "table":
        return "table";
      case "tr":
        return "row";
      case "td":
        return "cell";
      case "th":
        return "columnheader";
      case "fieldset":
      case "details":
        return "group";
      case "output":
        return "status";
      case "form":
        return "form";
      default:
        return "";
    }
  };
  const roleOf = (e: Element) => (e.getAttribute("role") ?? "").trim().split(/\s+/)[0] || implicitRole(e);
  const fromContent = new Set([
    "button", "link", "tab", "menuitem", "menuitemcheckbox", "menuitemradio", "switch", "checkbox", "radio",
    "option", "heading", "cell", "columnheader", "rowheader", "treeitem", "tooltip", "row", "listitem",
  ]);
  const contentText = (e: Element): string => {
    let out = "";
    for (const n of Array.from(e.childNodes)) {
      if (n.nodeType === Node.TEXT_NODE) out += n.textContent;
      else if (n.nodeType === Node.ELEMENT_NODE) {
        const c = n as Element;
        if (c.getAttribute("aria-hidden") === "true" || style(c).display === "none") continue;
        const label = c.getAttribute("aria-label");
        if (label) out += " " + label + " ";
        else if (c.localName === "img") out += c.getAttribute("alt") ?? "";
        else {
          const block = !style(c).display.startsWith("inline");
          out += (block ? " " : "") + contentText(c) + (block ? " " : "");
        }
      }
    }
    return out;
  };
  const labelText = (e: Element): string => {
    const by = e.getAttribute("aria-labelledby");
    if (by) {
      return norm(by.split(/\s+/).map((id) => {
        const r = document.getElementById(id);
        return r ? r.getAttribute("aria-label") || contentText(r) : "";
      }).join(" "));
    }
    const aria = e.getAttribute("aria-label");
    if (aria && norm(aria)) return norm(aria);
    const labels = (e as HTMLInputElement).labels;
    if (labels && labels.length) return norm(Array.from(labels).map((l) => contentText(l)).join(" "));
    return "";
  };
  const accName = (e: Element): string => {
    const label = labelText(e);
    if (label) return label;
    if (e.localName === "img") return norm(e.getAttribute("alt"));
    if (fromContent.has(roleOf(e))) {
      const t = norm(contentText(e));
      if (t) return t;
    }
    return norm(e.getAttribute("title") ?? e.getAttribute("placeholder"));
  };
  const skipText = new Set(["script", "style", "noscript", "head", "template", "title"]);
  const textMatches = (e: Element, m: Match) => !skipText.has(e.localName) && matches(norm(e.textContent), m);

  const order = (els: Element[]) =>
    Array.from(new Set(els)).sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  // An element and all within it: role, text and label look at the scope
  // element itself too, as the Chromium driver's do.
  const within = (roots: (Element | Document)[]) =>
    roots.flatMap((r) => [...(r instanceof Element ? [r] : []), ...Array.from(r.querySelectorAll("*"))]);
  const run = (steps: Step[], start: (Element | Document)[]): Element[] => {
    let set: (Element | Document)[] = start;
    for (const st of steps) {
      let next: Element[];
      switch (st.k) {
        case "css":
          next = set.flatMap((r) => Array.from(r.querySelectorAll(st.sel)));
          break;
        case "role":
          next = within(set).filter((e) => roleOf(e) === st.role && !hiddenForAria(e) && (!st.name || matches(accName(e), st.name)));
          break;
        case "text":
          // The innermost elements holding the text, as a person points at it.
          next = within(set).filter((e) => textMatches(e, st.m) && !Array.from(e.children).some((c) => textMatches(c, st.m)));
          break;
        case "label":
          next = within(set).filter((e) => {
            const l = labelText(e);
            return l !== "" && matches(l, st.m);
          });
          break;
        case "hasText":
          next = (set as Element[]).filter((e) => matches(norm(e.textContent), st.m));
          break;
        case "has":
          next = (set as Element[]).filter((e) => run(st.steps, [e]).length > 0);
          break;
        case "nth": {
          const e = set[st.n < 0 ? set.length + st.n : st.n];
          next = e ? [e as Element] : [];
          break;
        }
        case "and": {
          const other = new Set(run(st.steps, [document]));
          next = (set as Element[]).filter((e) => other.has(e));
          break;
        }
      }
      set = order(next);
    }
    return set as Element[];
  };
  const els = steps.length ? run(steps, [document]) : [];
  const errors = w.__tovErrors.splice(0);
  return {
    href: location.href,
    errors,
    els,
    visible: els.map(visible),
    enabled: els.map((e) => !(e as HTMLButtonElement).disabled && e.getAttribute("aria-disabled") !== "true"),
  };
}
