// Processes and servers of the end-to-end run: a static server for the built page, the real
// carrel-backend on a free port with its own data folder, and a seeded library in its database.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createNetServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

// Serves `root` on 127.0.0.1; resolves with { origin, close }.
export async function servePage(root) {
  const port = await freePort();
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(root, path === "/" ? "index.html" : path);
    if (!file.startsWith(root) || !existsSync(file)) file = join(root, "index.html");
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

// The real backend program. `start()` waits until it answers /health.
export class Backend {
  constructor(exe, origin, env = {}) {
    this.exe = exe;
    this.origin = origin;
    this.extraEnv = env;
    this.dir = tempDir("carrel-e2e-backend-");
    this.dataDir = join(this.dir, "data");
    this.port = 0;
    this.child = null;
    this.stderr = "";
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  get dbPath() {
    return join(this.dataDir, "carrel.db");
  }

  async start(port) {
    this.port = port ?? (await freePort());
    this.child = spawn(this.exe, [], {
      env: {
        PATH: process.env.PATH,
        HOME: this.dir,
        CARREL_HOST: "127.0.0.1",
        CARREL_PORT: String(this.port),
        CARREL_DATA_DIR: this.dataDir,
        CARREL_SIDECAR_LOG: join(this.dir, "log"),
        CARREL_PRELOAD_EMBEDDINGS: "0",
        CARREL_CROSSREF_LOOKUP: "0",
        CARREL_ALLOWED_ORIGINS: this.origin,
        ...this.extraEnv,
      },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.child.stderr.on("data", (d) => {
      this.stderr = (this.stderr + d).slice(-4000);
    });
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null || this.child.signalCode !== null) throw new Error(`backend exited: ${this.stderr}`);
      try {
        const r = await fetch(`${this.url}/health`);
        if (r.ok) return this;
      } catch {
        // Not listening yet: ask again shortly.
      }
      await new Promise((ok) => setTimeout(ok, 100));
    }
    throw new Error(`backend did not answer: ${this.stderr}`);
  }

  // Ends the program at once, as a crash would; its data folder stays for a later start.
  async crash() {
    const exited = new Promise((ok) => this.child.once("exit", ok));
    this.child.kill("SIGKILL");
    await exited;
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((ok) => this.child.once("exit", ok));
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }

  // Writes a file into the backend's own folder (outside its data folder); returns its path.
  writeInbox(name, bytes) {
    const path = join(this.dir, "inbox", name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
    return path;
  }

  // Imports a PDF the way the shell's path hand-off does: written to the inbox and sent to
  // /references/import_path, with the members of `extra` (a card of its own, say). Resolves with
  // the import reply; throws on a failure.
  async importPdf(name, bytes, extra = {}) {
    const path = this.writeInbox(name, bytes);
    const reply = await fetch(`${this.url}/references/import_path`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path, ...extra }),
    });
    const body = await reply.json();
    if (!reply.ok) throw new Error(`import of ${name} failed: ${JSON.stringify(body)}`);
    return body;
  }

  // Writes references (and their stored files and chunks) straight into the backend's database.
  seed(references) {
    const sql = ["BEGIN;"];
    const q = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);
    for (const r of references) {
      const folder = join(this.dataDir, "raw", r.id);
      mkdirSync(folder, { recursive: true });
      const pdf = join(folder, "paper.pdf");
      const text = join(folder, "fulltext.txt");
      writeFileSync(pdf, "%PDF-1.4\n");
      writeFileSync(text, r.fulltext ?? "");
      sql.push(
        `INSERT INTO "references" (id, title, authors, year, journal, doi, volume, issue, pages, abstract, keywords, study_type, study_type_category, key_findings, pdf_path, fulltext_path, created_at) VALUES (${[
          r.id, r.title ?? "", JSON.stringify(r.authors ?? []), r.year ?? null, r.journal ?? "", r.doi ?? "", r.volume ?? "", r.issue ?? "", r.pages ?? "",
          r.abstract ?? "", JSON.stringify(r.keywords ?? []), r.study_type ?? "", r.study_type_category ?? "other",
          JSON.stringify(r.key_findings ?? []), pdf, text, r.created_at ?? "2024-01-01T00:00:00+00:00",
        ].map(q).join(", ")});`,
      );
      for (let i = 0; i < (r.chunks ?? 0); i++) {
        sql.push(`INSERT INTO chunks (reference_id, chunk_index, text, embedding) VALUES (${q(r.id)}, ${i}, 'chunk', zeroblob(16));`);
      }
    }
    sql.push("COMMIT;");
    const file = join(this.dir, "seed.sql");
    writeFileSync(file, sql.join("\n"));
    execFileSync("sqlite3", [this.dbPath, `.read ${file}`]);
  }
}

// A stand-in backend for the frame: GET /health answers whatever `health` holds at the moment
// (the test changes it between polls); the list and the facets answer an empty library.
export async function startHealthStandIn(origin, health) {
  const port = await freePort();
  const standIn = { url: `http://127.0.0.1:${port}`, health };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const bodies = { "/health": standIn.health, "/references": [], "/index": { authors: [], years: [], keywords: [], study_types: [] } };
    const found = req.method === "GET" && path in bodies;
    res.writeHead(found ? 200 : 404, { "Content-Type": "application/json", "Access-Control-Allow-Origin": origin });
    res.end(JSON.stringify(found ? bodies[path] : { detail: "Not Found" }));
  });
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  standIn.close = () => new Promise((ok) => server.close(ok));
  return standIn;
}

// The repository's built backend; E2E_BACKEND names another build.
export function findBackend(frontendDir) {
  const exe = process.env.E2E_BACKEND || resolve(frontendDir, "..", "build", "backend", "carrel-backend");
  if (!existsSync(exe)) throw new Error(`carrel-backend not found at ${exe}: build the backend first`);
  return exe;
}

// The environment that wires a backend to a Messages API stand-in (`ai`) in proxy mode and to the
// embedding model fixture in `modelCache`, so that imports, answers and text searches succeed.
export function serviceEnv(ai, modelCache) {
  return {
    CARREL_AI_MODE: "proxy",
    CARREL_PROXY_URL: ai.url,
    CARREL_PROXY_TOKEN: "relay-token",
    CARREL_MODEL_CACHE_DIR: modelCache,
    HF_HUB_OFFLINE: "1",
  };
}

// A model cache holding the small embedding model fixture, laid out by the backend build's
// make_model_cache tool (built beside carrel-backend). The caller removes the folder.
export function makeModelCache(backendExe) {
  const tool = join(dirname(backendExe), "make_model_cache");
  if (!existsSync(tool)) throw new Error(`make_model_cache not found at ${tool}: build the backend first`);
  const dir = tempDir("carrel-e2e-models-");
  execFileSync(tool, [dir], { stdio: ["ignore", "ignore", "inherit"] });
  return dir;
}
