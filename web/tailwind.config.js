/** @type {import('tailwindcss').Config} */
export default {
  content: ["./*.html", "./src/**/*.{ts,tsx}"],
  theme: { extend: {} },
  plugins: [],
  // The defaults of the utilities' variables go on the elements that use those utilities, not on every
  // element and pseudo-element of the page: fifty custom properties on each element made every style
  // recalculation of a long list or log several times dearer, and each element's style bigger.
  experimental: { optimizeUniversalDefaults: true },
};
