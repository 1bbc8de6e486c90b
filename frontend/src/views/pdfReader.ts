// The reader's PDF view, built on pdf.js: pages drawn only near the view, a text layer for
// selection, find within the article, zoom, and a passage marked where a target points. Loaded
// apart from the rest of the page, ahead of the reader's first opening (see preloadReader).
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import "pdfjs-dist/web/pdf_viewer.css";
import { findPassage, type ItemSpan } from "../passage";
import type { ReaderTarget } from "../sources";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
// The viewer components read the library from this global.
(globalThis as { pdfjsLib?: unknown }).pdfjsLib = pdfjs;
// Loading this module readies the reader: the components load and one worker starts, which every
// opened article then shares.
const components = import("pdfjs-dist/web/pdf_viewer.mjs");
const worker = new pdfjs.PDFWorker();

export interface FindCount {
  current: number;
  total: number;
}

export interface ReaderEvents {
  loaded(pageCount: number): void;
  failed(): void;
  page(pageNumber: number): void;
  scale(scale: number): void;
  found(count: FindCount): void;
  // A target was shown: whether its passage was marked.
  shown(target: ReaderTarget, marked: boolean): void;
}

const MARK_CLASS = "passage-mark";
const MIN_SCALE = 0.25;
const MAX_SCALE = 5;

// The text spans of a rendered text layer, one per text item of the page, in order.
function textSpans(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>('span[role="presentation"]')];
}

type Viewer = InstanceType<Awaited<typeof components>["PDFViewer"]>;
type Bus = InstanceType<Awaited<typeof components>["EventBus"]>;

export class PdfReader {
  private readonly ready: Promise<{ doc: pdfjs.PDFDocumentProxy; viewer: Viewer; bus: Bus }>;
  private readonly task: pdfjs.PDFDocumentLoadingTask;
  // The marks of the shown target by page, and the spans they were drawn into.
  private marks = new Map<number, ItemSpan[]>();
  private marked: { span: HTMLElement; text: string }[] = [];
  private showing = 0;
  private scrollToMark = false;
  private findQuery = "";

  // Opens the PDF at `url` at the first page of `opening`.
  constructor(container: HTMLDivElement, url: string, opening: ReaderTarget, private readonly events: ReaderEvents) {
    this.task = pdfjs.getDocument({ url, worker, isEvalSupported: false, enableXfa: false });
    this.ready = this.start(container, opening.page);
    this.ready.catch(() => events.failed());
    void this.show(opening);
  }

  // The open view, or null when the PDF could not be opened (reported once, through `failed`).
  private opened() {
    return this.ready.catch(() => null);
  }

  private async start(container: HTMLDivElement, firstPage: number) {
    const [{ EventBus, PDFLinkService, PDFFindController, PDFViewer }, doc] = await Promise.all([components, this.task.promise]);
    const bus = new EventBus();
    const linkService = new PDFLinkService({ eventBus: bus });
    const findController = new PDFFindController({ eventBus: bus, linkService });
    const viewer = new PDFViewer({ container, eventBus: bus, linkService, findController, removePageBorders: false });
    linkService.setViewer(viewer);
    // The first page drawn is the one asked for.
    const initialised = new Promise<void>((ok) =>
      bus.on(
        "pagesinit",
        () => {
          viewer.currentScaleValue = "page-width";
          viewer.currentPageNumber = Math.min(Math.max(1, firstPage), doc.numPages);
          ok();
        },
        { once: true },
      ),
    );
    bus.on("pagechanging", ({ pageNumber }: { pageNumber: number }) => this.events.page(pageNumber));
    bus.on("scalechanging", ({ scale }: { scale: number }) => this.events.scale(scale));
    bus.on("updatefindmatchescount", ({ matchesCount }: { matchesCount: FindCount }) => this.events.found(matchesCount));
    bus.on("updatefindcontrolstate", ({ matchesCount }: { matchesCount: FindCount }) => this.events.found(matchesCount));
    bus.on("textlayerrendered", ({ pageNumber }: { pageNumber: number }) => this.drawMarks(viewer, pageNumber));
    viewer.setDocument(doc);
    linkService.setDocument(doc);
    await initialised;
    this.events.loaded(doc.numPages);
    return { doc, viewer, bus };
  }

  // Goes to the target's page and marks its passage there once it is found on its pages.
  async show(target: ReaderTarget): Promise<void> {
    const showing = ++this.showing;
    const doc = await this.task.promise.catch(() => null);
    if (!doc) return;
    const first = Math.min(Math.max(1, target.page), doc.numPages);
    const last = Math.min(Math.max(first, target.lastPage), doc.numPages);
    // The pages' text is read while the view is still being set up.
    const texts = target.passage ? this.pageTexts(doc, first, last) : Promise.resolve([]);
    const view = await this.opened();
    if (!view || showing !== this.showing) return;
    const { viewer } = view;
    this.clearMarks();
    viewer.currentPageNumber = first;
    // A page whose text cannot be read leaves the passage unmarked.
    const spans = target.passage ? findPassage(target.passage, await texts.catch(() => [])) : [];
    if (showing !== this.showing) return;
    for (const span of spans) this.marks.set(span.page, [...(this.marks.get(span.page) ?? []), span]);
    this.scrollToMark = spans.length > 0;
    for (let page = first; page <= last; page++) this.drawMarks(viewer, page);
    this.events.shown(target, spans.length > 0);
  }

  private pageTexts(doc: pdfjs.PDFDocumentProxy, first: number, last: number) {
    const numbers = Array.from({ length: last - first + 1 }, (_, i) => first + i);
    return Promise.all(
      numbers.map(async (page) => {
        const content = await (await doc.getPage(page)).getTextContent({ disableNormalization: true });
        return { page, items: content.items.filter((item) => "str" in item) };
      }),
    );
  }

  private clearMarks() {
    for (const { span, text } of this.marked) if (span.isConnected) span.textContent = text;
    this.marked = [];
    this.marks = new Map();
  }

  // Draws the page's marks into its text layer, when that is rendered; again whenever it is.
  private drawMarks(viewer: Viewer, pageNumber: number) {
    const spans = this.marks.get(pageNumber);
    const layer = viewer.getPageView(pageNumber - 1)?.textLayer?.div;
    if (!spans || !layer) return;
    const items = textSpans(layer);
    for (const { item, start, end } of spans) {
      const span = items[item];
      if (!span) continue;
      const text = this.marked.find((m) => m.span === span)?.text ?? span.textContent ?? "";
      const mark = document.createElement("span");
      mark.className = MARK_CLASS;
      mark.textContent = text.slice(start, end);
      span.replaceChildren(text.slice(0, start), mark, text.slice(end));
      if (!this.marked.some((m) => m.span === span)) this.marked.push({ span, text });
    }
    // The first mark drawn is brought into view, once its span exists.
    const first = this.scrollToMark ? layer.querySelector(`.${MARK_CLASS}`) : null;
    if (first) {
      this.scrollToMark = false;
      first.scrollIntoView({ block: "center" });
    }
  }

  async setPage(pageNumber: number): Promise<void> {
    const view = await this.opened();
    if (view) view.viewer.currentPageNumber = Math.min(Math.max(1, Math.round(pageNumber)), view.doc.numPages);
  }

  async zoom(factor: number | "page-width"): Promise<void> {
    const viewer = (await this.opened())?.viewer;
    if (!viewer) return;
    if (factor === "page-width") viewer.currentScaleValue = "page-width";
    else viewer.currentScale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, viewer.currentScale * factor));
  }

  // Looks for `query` in the whole article: a new query starts from the current page, the same
  // one moves to its next (or previous) match.
  async find(query: string, previous = false): Promise<void> {
    const bus = (await this.opened())?.bus;
    if (!bus) return;
    const again = query === this.findQuery;
    this.findQuery = query;
    bus.dispatch("find", {
      source: this,
      type: again ? "again" : "",
      query,
      caseSensitive: false,
      entireWord: false,
      highlightAll: true,
      findPrevious: previous,
      matchDiacritics: false,
    });
  }

  destroy(): void {
    this.showing += 1;
    void this.task.destroy();
  }
}
