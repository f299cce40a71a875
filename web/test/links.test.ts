import { test } from "node:test";
import assert from "node:assert/strict";
import { audioSrc, isLoaderLink, isWebLink, pictureSrc, placeholderHue, placeholderLetter } from "../src/links";

test("web links", () => {
  const rows: [string, boolean][] = [
    ["https://gamebanana.com/mods/1", true],
    ["http://example.org/x", true],
    ["HTTPS://EXAMPLE.ORG", true],
    ["#", false],
    ["", false],
    ["javascript:alert(1)", false],
    [" javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["data:text/html,hi", false],
    ["/api/status", false],
    ["//evil.example/x", false],
    ["tovmod://install/x", false],
  ];
  for (const [href, want] of rows) assert.equal(isWebLink(href), want, href);
});

test("loader links", () => {
  const rows: [string, boolean][] = [
    ["tovmod://install/x", true],
    ["  TOVMOD:install/x", true],
    ["tovmod-x://install/x", false],
    ["https://tovrik.gg/tovmod://x", false],
    ["javascript:tovmod:", false],
    ["", false],
  ];
  for (const [href, want] of rows) assert.equal(isLoaderLink(href), want, href);
});

test("picture rule", () => {
  const enc = (s: string) => "/img?u=" + encodeURIComponent(s);
  const rows: [string, string | null][] = [
    ["https://images.gamebanana.com/img/ss/mods/a.jpg", "https://images.gamebanana.com/img/ss/mods/a.jpg"],
    ["https://images.gamebanana.com.evil.example/a.jpg", enc("https://images.gamebanana.com.evil.example/a.jpg")],
    ["http://images.gamebanana.com/a.jpg", null],
    ["https://cdn.example.org/p.png?a=1&b=2", enc("https://cdn.example.org/p.png?a=1&b=2")],
    ["http://127.0.0.1:8080/p.png", enc("http://127.0.0.1:8080/p.png")],
    ["http://localhost/p.png", enc("http://localhost/p.png")],
    ["http://example.org/p.png", null],
    ["/api/mods/icon?id=1", "/api/mods/icon?id=1"],
    ["//evil.example/p.png", null],
    ["javascript:alert(1)", null],
    ["data:image/png;base64,AAAA", null],
    ["", null],
  ];
  for (const [url, want] of rows) assert.equal(pictureSrc(url), want, url);
});

test("audio only from GameBanana's file server", () => {
  assert.equal(audioSrc("https://files.gamebanana.com/sounds/a.mp3"), "https://files.gamebanana.com/sounds/a.mp3");
  assert.equal(audioSrc("http://files.gamebanana.com/sounds/a.mp3"), null);
  assert.equal(audioSrc("https://example.org/a.mp3"), null);
  assert.equal(audioSrc(""), null);
});

test("placeholder tiles", () => {
  // hash = hash*31 + code over 32 bits; hue = |hash| mod 360.
  const rows: [string, number][] = [
    ["", 0],
    ["A", 65],
    ["ab", (97 * 31 + 98) % 360],
    // Long enough to wrap past 32 bits, once to a negative hash
    // (-1246787354) and once to a positive one (1777411000).
    ["Deadlock HUD", 1246787354 % 360],
    ["Tovrik Mod Loader", 1777411000 % 360],
  ];
  for (const [name, want] of rows) assert.equal(placeholderHue(name), want, name);
  assert.equal(placeholderLetter("  épique"), "É");
  assert.equal(placeholderLetter(""), "?");
});
