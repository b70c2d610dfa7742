// The framework's hooks for the page folders. The framework ships as CommonJS: a page module that
// imported it directly would carry the bundler's interop helpers, which then split off into a module of
// their own; through here the page modules share the shared module's one interop.
export { forwardRef, lazy, memo, Suspense, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
export { flushSync } from "react-dom";
