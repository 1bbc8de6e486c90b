// The page's only door to the desktop shell. Inside the shell, `window.carrelBridge` is injected
// before any page script runs; in a plain browser it is absent, and every function here answers as
// a shell without offers would: no base URL, no pending paths, no events, no updates.
import type { ProgressNotice } from "./progress";

export interface CarrelBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    carrelBridge?: CarrelBridge;
  }
}

export interface UpdateOffer {
  version: string;
  current_version?: string;
  notes?: string;
  date?: string | null;
}

export const IMPORT_PATHS_EVENT = "carrel-import-paths";
// What the folders among dropped paths held besides PDFs: { folders, skipped }.
export const IMPORT_SKIPPED_EVENT = "carrel-import-skipped";
export const UPDATE_PROGRESS_EVENT = "carrel-update-progress";

function bridge(): CarrelBridge | undefined {
  return typeof window === "undefined" ? undefined : window.carrelBridge;
}

// Whether the page runs inside the shell (and so can hand files to the desktop).
export function inShell(): boolean {
  return bridge() !== undefined;
}

// Opens a stored PDF, or the folder holding it, with the desktop's default handler.
export async function openLibraryFile(path: string, folder: boolean): Promise<void> {
  const b = bridge();
  if (!b) throw new Error("");
  await b.invoke(folder ? "library.show_folder" : "library.open_pdf", { path });
}

export async function backendBaseUrl(): Promise<unknown> {
  const b = bridge();
  return b ? b.invoke("backend_base_url") : null;
}

export async function takePendingImportPaths(): Promise<unknown> {
  const b = bridge();
  return b ? b.invoke("take_pending_import_paths") : null;
}

// Subscribes to a shell event; resolves with the function that ends the subscription.
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  return b ? b.listen(event, handler) : () => {};
}

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const b = bridge();
  if (!b) return null;
  const offer = await b.invoke<UpdateOffer | null>("updater.check");
  return offer && typeof offer === "object" && offer.version !== undefined ? offer : null;
}

// Downloads and installs the offered package, passing each progress notice to `onNotice`.
export async function downloadAndInstall(onNotice: (notice: ProgressNotice) => void): Promise<void> {
  const b = bridge();
  if (!b) throw new Error("");
  const stop = await b.listen(UPDATE_PROGRESS_EVENT, (payload) => onNotice(payload as ProgressNotice));
  try {
    await b.invoke("updater.download_and_install");
  } finally {
    stop();
  }
}

export async function restart(): Promise<void> {
  const b = bridge();
  if (!b) throw new Error("");
  await b.invoke("process.restart");
}
