// Every test file: the page tests' waits for the page to change have a deadline that holds on a busy
// machine too. Each wait still ends as soon as what it waits for is there.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });
