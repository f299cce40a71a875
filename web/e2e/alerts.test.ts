// The Settings tab's Match alerts card: the -condebug hint, the phone link
// as QR picture and text, and a phone linked, tested and unlinked through
// the fake project site's relay.
import assert from "node:assert/strict";
import { test } from "node:test";
import { chromiumOnly, openPage, startLoader, toastText, waitUntil } from "./harness";

test("match alerts: launch option hint, phone link with its QR code, test and unlink", async (t) => {
  if (chromiumOnly(t, "it watches the page's requests to see which link it opens")) return;
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#settings");
  const opened: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/open-external")) opened.push(JSON.parse(r.postData() ?? "{}").url);
  });
  const card = page.locator('[data-card="alerts"]');
  await card.getByRole("heading", { name: "Match alerts" }).waitFor();

  // Without -condebug in the launch options the switch waits for it.
  const master = card.getByRole("switch", { name: "Alert me when a match is found" });
  assert.equal(await master.isDisabled(), true);
  assert.equal(await master.isChecked(), false);
  await card.getByText("Add -condebug to Deadlock's launch options first").waitFor();
  // "How" opens the project site's guide in the browser.
  await card.getByRole("link", { name: "How" }).click();
  await waitUntil("the guide opened", () => opened.length > 0);
  await card.getByRole("button", { name: "Check again" }).click();
  await toastText(page, /Still no -condebug/).waitFor();
  assert.deepEqual(opened, [L.fakes.site + "/guides/deadlock-match-found-notification"], "opened once");
  assert.equal(await card.getByRole("switch", { name: "Flash Deadlock's window" }).isDisabled(), true);

  // The link: a QR picture that loads and the same link as text.
  await card.getByText("Get the alert on your phone too.").waitFor();
  await card.getByRole("button", { name: "Link my phone" }).click();
  const img = page.getByRole("img", { name: "QR code of the phone link" });
  await img.waitFor();
  await waitUntil("the QR picture", () => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth > 0));
  const link = (await page.getByLabel("Phone link").textContent()) ?? "";
  assert.match(link, new RegExp("^" + L.fakes.site.replace(/[.]/g, "\\.") + "/alert#[A-Za-z0-9_-]{22}$"));
  assert.match((await img.getAttribute("src")) ?? "", /^\/api\/alert\/qr\.png\?n=\d+$/);
  await page.screenshot({ path: "/tmp/tov-alerts-link.png" });

  // A phone opens the link; closing the dialog counts it.
  const key = link.slice(link.indexOf("#") + 1);
  await fetch(L.fakes.site + "/api/alert/phone", { method: "POST", body: JSON.stringify({ key }) });
  await page.getByRole("button", { name: "Done" }).click();
  await card.getByText("1 linked.").waitFor();
  await card.getByRole("button", { name: "Link another phone" }).waitFor();
  await page.screenshot({ path: "/tmp/tov-alerts-card.png" });

  await card.getByRole("button", { name: "Send a test alert" }).click();
  await toastText(page, "Test alert sent").waitFor();
  await card.getByRole("button", { name: "Unlink phones" }).click();
  await page.getByRole("button", { name: "Unlink", exact: true }).click();
  await card.getByText("Get the alert on your phone too.").waitFor();
  assert.deepEqual(L.pageErrors, []);
});
