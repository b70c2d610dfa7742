#!/usr/bin/env node
// A stand-in browser for trying `make run` where no browser can be used (a headless display): set
// BROWSER to this file. It goes through the sign-in as a user would: opens the account page, keeps the
// account the page offers (or VORN_PAGE_ACCOUNT), presses Allow (or Deny, with VORN_PAGE_DECISION=deny)
// and follows the redirect to the app. It trusts the development CA (VORN_DEV_CA, else
// devservice/certs/ca.pem); VORN_PAGE_SAVE names a file for a copy of the page.
import { readFileSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";

const [address] = process.argv.slice(2);
const ca = readFileSync(process.env.VORN_DEV_CA ?? new URL("../certs/ca.pem", import.meta.url));

function send(url, { method = "GET", body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = url.startsWith("https:") ? httpsRequest : httpRequest;
    const req = request(url, { method, ca, headers }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => resolve({ status: response.statusCode, location: response.headers.location, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

function fail(message) {
  console.error(`page-browser: ${message}`);
  process.exit(1);
}

const page = await send(address);
if (page.status !== 200) fail(`the sign-in page answered ${page.status}`);
if (process.env.VORN_PAGE_SAVE) writeFileSync(process.env.VORN_PAGE_SAVE, page.text);
const id = /name=request value="([^"]+)"/.exec(page.text)?.[1];
const offered = /<option value="([^"]+)" selected>/.exec(page.text)?.[1];
if (!id || !offered) fail("the page has no account form");
const body = new URLSearchParams({ request: id, account: process.env.VORN_PAGE_ACCOUNT ?? offered, decision: process.env.VORN_PAGE_DECISION ?? "allow" }).toString();
const answer = await send(new URL("/oauth/authorize", address).href, {
  method: "POST",
  body,
  headers: { "content-type": "application/x-www-form-urlencoded", "content-length": Buffer.byteLength(body) },
});
if (answer.status !== 303 || !answer.location) fail(`the page's answer was ${answer.status} without a redirect`);
const landing = await send(answer.location);
process.exit(landing.status === 200 ? 0 : 1);
