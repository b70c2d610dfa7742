#!/usr/bin/env node
// Stands in for the user's browser during sign-in: follows the service's authorize redirect to the
// app's loopback listener, as a browser would after the user approved. Trusts the development CA.
// Its header has the development service approve at once, without the account page.
import { readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { request as httpRequest } from "node:http";

const [url] = process.argv.slice(2);
const ca = readFileSync(process.env.VORN_DEV_CA);

function get(address, secure) {
  return new Promise((resolve, reject) => {
    const send = secure ? httpsRequest : httpRequest;
    const headers = secure ? { "x-devservice-approve": "yes" } : {};
    const req = send(address, { method: "GET", ca, headers }, (response) => {
      response.resume();
      response.on("end", () => resolve(response));
    });
    req.on("error", reject);
    req.end();
  });
}

const approval = await get(url, true);
const location = approval.headers.location;
if (approval.statusCode !== 302 || !location) {
  console.error(`browser: the service answered ${approval.statusCode} without a redirect`);
  process.exit(1);
}
const landing = await get(location, location.startsWith("https:"));
process.exit(landing.statusCode === 200 ? 0 : 1);
