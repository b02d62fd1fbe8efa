/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// index.html is the only entry: splash.html and overlay.html live in public/ and
// are copied byte for byte, so the overlay's inline script keeps the digest the
// embedding step computes from the built file.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    // The polyfill would add code only needed by engines without modulepreload.
    modulePreload: { polyfill: false },
    // Keep every asset a separate file: the policy forbids data: scripts.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["tests/setup.ts"],
    // Waits may take 10 s on a busy machine (tests/setup.ts); a test needs room for them.
    testTimeout: 30_000,
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
