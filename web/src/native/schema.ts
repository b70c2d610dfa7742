// The schema validator, configured once for every module of the pages: they run under a content
// security policy without 'unsafe-eval', so the validator must not generate code at run time.
import { z } from "zod";

z.config({ jitless: true });

export { z };
