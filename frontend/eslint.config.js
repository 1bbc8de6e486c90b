// Lint rules for the page (src/), its end-to-end runner (e2e/) and the Vite config:
// ESLint's recommended rules everywhere, typescript-eslint's recommended rules for TypeScript and
// the React hooks rules for the components. `npm run lint` fails on any finding, warnings included.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/", "shell/"] },
  js.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    // The two classic hooks rules; the plugin's preset also carries rules for code compiled by the
    // React Compiler, which this page does not use.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // The end-to-end runner is Node, and the functions it hands to page.evaluate run in the page.
  {
    files: ["e2e/**/*.{js,mjs}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: globals.node },
  },
);
