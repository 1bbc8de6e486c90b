/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The project's one version is written in the root CMakeLists.txt; the page's package must carry
// the same, so a build (and every test run) stops when the two disagree.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const projectVersion = /project\(carrel VERSION (\S+)/.exec(cmake)?.[1];
const pageVersion = (JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string }).version;
if (pageVersion !== projectVersion) {
  throw new Error(`package.json version ${pageVersion} differs from the project's version ${projectVersion} (CMakeLists.txt)`);
}

// Relative asset paths, so the built page also works when the shell serves it from
// carrel://localhost/index.html.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: { outDir: "dist", emptyOutDir: true },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
