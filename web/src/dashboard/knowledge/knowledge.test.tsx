// The knowledge panels over a scripted reference store and a scripted backend API.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { validateFile, type ContextApi, type ResumeProfile, type Snippet } from "../../api/context";
import type { ContextDocumentRecord } from "../../db/contextDocuments";
import type { ContextReferenceStore, ReferenceHealth } from "../../references/referenceStore";
import { flush } from "../../test/helpers";
import { MarkdownSnippets } from "./MarkdownSnippets";
import { ResumeSection } from "./ResumeSection";
import { UploadedReferences } from "./UploadedReferences";

// Pointer flows through Radix portals are slow when the machine is busy.
vi.setConfig({ testTimeout: 20_000 });

const doc = (i: number): ContextDocumentRecord => ({
  documentId: `doc-${i}`,
  userScopeId: "local-user",
  title: `Doc ${i}`,
  sourceType: "note",
  rawFormat: "markdown",
  isEnabled: true,
  createdAt: 1,
  updatedAt: 1_700_000_000_000,
});

const health: ReferenceHealth = {
  status: "ready",
  watcherRunning: true,
  watcherLogs: [],
  materializedFiles: [],
  duplicateFileGroups: [],
};

function fakeStore(overrides: Partial<ContextReferenceStore> = {}, docs = [doc(1)]): ContextReferenceStore {
  return {
    search: vi.fn(async () => []),
    upsertDocument: vi.fn(async () => {}),
    listDocuments: vi.fn(async () => docs.map((d) => ({ ...d }))), // a fresh list per call, as the database gives
    getDocument: vi.fn(async (_s: string, id: string) => ({ ...doc(Number(id.slice(4))), content: `Body of ${id}` })),
    setDocumentEnabled: vi.fn(async () => {}),
    deleteDocument: vi.fn(async () => {}),
    indexEnabledDocuments: vi.fn(async () => {}),
    getReferenceHealth: vi.fn(async () => health),
    ...overrides,
  };
}

const cards = () => screen.queryAllByTestId("reference-card");

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("UploadedReferences", () => {
  afterEach(() => vi.useRealTimers());

  it("shows five of seven documents, then all after Show more, each with its preview", async () => {
    const store = fakeStore(
      {},
      Array.from({ length: 7 }, (_, i) => doc(i + 1)),
    );
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    expect(cards()).toHaveLength(5);
    expect(screen.getByText("Saved documents (7)")).toBeInTheDocument();
    expect(screen.getByText("Body of doc-1")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Show more (2 remaining)" }));
    await act(flush);
    expect(cards()).toHaveLength(7);
    expect(screen.queryByText(/Show more/)).toBeNull();
    expect(screen.getByText("Body of doc-7")).toBeInTheDocument();
  });

  it("gives the timeout text for a list slower than 3 s and drops its late result", async () => {
    vi.useFakeTimers();
    const store = fakeStore({
      listDocuments: () => new Promise((resolve) => setTimeout(() => resolve([doc(1)]), 3_100)),
    });
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(() => vi.advanceTimersByTimeAsync(3_050));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Failed to load documents: Loading uploaded-context documents timed out.",
    );
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(cards()).toHaveLength(0);
    expect(screen.getByText("No uploaded references yet.")).toBeInTheDocument();
  });

  it("without a store says the store is unavailable and shows the health degraded and idle", async () => {
    render(<UploadedReferences resolveStore={async () => null} />);
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("Uploaded-reference store is unavailable.");
    await userEvent.click(screen.getByText("Troubleshoot references"));
    expect(screen.getByTestId("reference-health")).toHaveTextContent("degraded · Watcher idle");
    expect(screen.getByText(/^Last error:/)).toHaveTextContent("Last error: Uploaded-reference store is unavailable.");
  });

  it.each([
    [
      "a delete",
      { deleteDocument: vi.fn(async () => Promise.reject(new Error("disk full"))) },
      async () => {
        await userEvent.click(screen.getByRole("button", { name: "Delete Doc 1" }));
        await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
      },
    ],
    [
      "a toggle",
      { setDocumentEnabled: vi.fn(async () => Promise.reject(new Error("disk full"))) },
      () => userEvent.click(screen.getByRole("switch", { name: "Toggle Doc 1" })),
    ],
    [
      "Index all enabled",
      { indexEnabledDocuments: vi.fn(async () => Promise.reject(new Error("disk full"))) },
      async () => {
        await userEvent.click(screen.getByText("Troubleshoot references"));
        await userEvent.click(screen.getByRole("button", { name: "Index all enabled references" }));
      },
    ],
  ])("shows the failure of %s after the reload that follows it", async (_, overrides, act_) => {
    const store = fakeStore(overrides);
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    await act_();
    await act(flush);
    expect(store.listDocuments).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("alert")).toHaveTextContent("disk full");
  });

  it("fetches again a preview whose result a reload dropped", async () => {
    const first = deferred<never>();
    let calls = 0;
    const store = fakeStore({
      getDocument: vi.fn(async (_s: string, id: string) => {
        if (++calls === 1) return first.promise;
        return { ...doc(1), documentId: id, content: "Fresh body" };
      }),
    });
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    expect(screen.getByText("Loading preview...")).toBeInTheDocument();
    await userEvent.click(screen.getByText("Troubleshoot references"));
    await userEvent.click(screen.getByRole("button", { name: "Refresh reference health" }));
    await act(flush);
    expect(await screen.findByText("Fresh body")).toBeInTheDocument();
    first.reject(new Error("late"));
    await act(flush);
    expect(screen.getByText("Fresh body")).toBeInTheDocument();
  });

  it("keeps the dialog open while a save runs, so its failure is seen", async () => {
    const saving = deferred();
    const store = fakeStore({ upsertDocument: vi.fn(() => saving.promise) });
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    await userEvent.click(screen.getByRole("button", { name: "New reference" }));
    await userEvent.type(screen.getByPlaceholderText("Document title"), "Prep");
    await userEvent.type(screen.getByPlaceholderText("Paste or type your reference content here..."), "notes");
    await userEvent.click(screen.getByRole("button", { name: "Create reference" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Creating..." })).toBeDisabled();
    await userEvent.keyboard("{Escape}");
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.getByRole("dialog")).toBe(dialog);
    await act(async () => saving.reject(new Error("disk full")));
    expect(within(screen.getByRole("dialog")).getByText("disk full")).toBeInTheDocument();
  });

  it("names synced files by their document's title and the folder without its path", async () => {
    const store = fakeStore({
      getReferenceHealth: vi.fn(async () => ({
        ...health,
        materializedFiles: [
          { fileName: "doc-1.md", extension: "md", sizeBytes: 2048, modifiedAt: 1 },
          { fileName: "stray.txt", extension: "txt", sizeBytes: 10, modifiedAt: 1 },
        ],
        watcherLogs: [
          {
            timestamp: 1,
            stream: "lifecycle" as const,
            message: "Starting grepai watch for /home/ada/.local/share/x/refs",
          },
        ],
      })),
    });
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    await userEvent.click(screen.getByText("Troubleshoot references"));
    expect(screen.getByTitle("doc-1.md")).toHaveTextContent(/^Doc 1 · 2\.0 KB$/);
    expect(screen.getByTitle("stray.txt")).toHaveTextContent(/^stray\.txt · 10 B$/);
    expect(screen.getByText(/Starting grepai watch for/)).toHaveTextContent(/for the references folder$/);
    expect(document.body.textContent).not.toContain("/home/ada");
  });

  it("creates a document with a fresh id, trimmed text and raw format markdown", async () => {
    const store = fakeStore();
    render(<UploadedReferences resolveStore={async () => store} />);
    await act(flush);
    await userEvent.click(screen.getByRole("button", { name: "New reference" }));
    const create = screen.getByRole("button", { name: "Create reference" });
    expect(create).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText("Document title"), "  Prep  ");
    await userEvent.type(screen.getByPlaceholderText("Paste or type your reference content here..."), " notes ");
    await userEvent.click(create);
    await act(flush);
    expect(store.upsertDocument).toHaveBeenCalledWith(
      expect.objectContaining({ title: "Prep", content: "notes", rawFormat: "markdown", sourceType: "note" }),
    );
    const id = vi.mocked(store.upsertDocument).mock.calls[0][0].documentId;
    expect(id).toMatch(/^doc-\d+-[0-9a-z]{6}$/);
  });
});

const snippet = (over: Partial<Snippet> = {}): Snippet => ({
  snippetId: "s1",
  title: "Launch",
  markdown: "Shipped **v2**",
  sourceType: "achievement",
  isEnabled: true,
  indexStatus: "indexed",
  ...over,
});

const snippetApi = (over: Partial<ContextApi> = {}) =>
  ({
    listSnippets: vi.fn(async () => [snippet()]),
    setSnippetEnabled: vi.fn(async () => {}),
    deleteSnippet: vi.fn(async () => {}),
    ...over,
  }) as unknown as ContextApi;

describe("MarkdownSnippets", () => {
  it("a failed toggle leaves the switch as it was and says why", async () => {
    const api = snippetApi({
      setSnippetEnabled: vi.fn(async () => Promise.reject(new Error("Failed to update snippet context toggle"))),
    });
    render(<MarkdownSnippets api={api} />);
    await act(flush);
    const toggle = screen.getByRole("switch", { name: "Exclude snippet from context" });
    await userEvent.click(toggle);
    await act(flush);
    expect(toggle).toBeChecked();
    expect(screen.getByText("In context")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to update snippet context toggle");
  });

  it("renders snippet Markdown inert and shows a failed delete", async () => {
    const api = snippetApi({
      listSnippets: vi.fn(async () => [
        snippet({ markdown: '<img src=x onerror="alert(1)"> [x](javascript:alert(1)) **bold**' }),
      ]),
      deleteSnippet: vi.fn(async () => Promise.reject(new Error("Failed to delete snippet"))),
    });
    const { container } = render(<MarkdownSnippets api={api} />);
    await act(flush);
    const card = screen.getByTestId("snippet-card");
    expect(container.querySelector("img")).toBeNull();
    expect(within(card).getByText("bold").tagName).toBe("STRONG");
    expect(container.querySelector('a[href^="javascript"]')).toBeNull();
    await userEvent.click(within(card).getByRole("button", { name: "Delete snippet" }));
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to delete snippet");
    expect(api.listSnippets).toHaveBeenCalledTimes(2);
  });
});

describe("ResumeSection", () => {
  const sized = (name: string, size: number) => {
    const file = new File(["x"], name);
    Object.defineProperty(file, "size", { value: size });
    return file;
  };

  it.each([
    ["CV.PDF", 10_485_760, null, "10.0 MB"],
    ["cv.pdf", 10_485_761, "File too large. Maximum size is 10 MB.", null],
    ["cv.rtf", 10, "Unsupported file type. Allowed: .pdf, .docx, .doc, .txt, .md", null],
    ["notes.md", 0, null, "0 B"],
    ["cv.txt", 600, null, "600 B"],
    ["cv.docx", 250_000, null, "244.1 KB"],
  ])("file %s of %i bytes: %s", async (name, size, message, shownSize) => {
    expect(validateFile({ name, size })).toBe(message);
    const api = { loadResume: vi.fn(async () => null), uploadResume: vi.fn() } as unknown as ContextApi;
    render(<ResumeSection api={api} />);
    await act(flush);
    fireEvent.drop(screen.getByTestId("resume-drop-zone"), { dataTransfer: { files: [sized(name, size)] } });
    if (message) expect(screen.getByRole("alert")).toHaveTextContent(message);
    else expect(screen.getByRole("button", { name: "Upload & Process" })).toBeInTheDocument();
    if (shownSize) expect(screen.getByText(shownSize)).toBeInTheDocument();
    expect(api.uploadResume).not.toHaveBeenCalled();
  });

  const profile = (processingStatus: ResumeProfile["processingStatus"]) =>
    ({
      sourceFileName: "cv.pdf",
      compactMarkdown: "## Ada",
      processingStatus,
      processingError: null,
      isActive: true,
    }) as ResumeProfile;

  it("folds the compact profile behind a disclosure whose chevron turns when it opens", async () => {
    const api = { loadResume: vi.fn(async () => profile("compacted")) } as unknown as ContextApi;
    render(<ResumeSection api={api} />);
    await act(flush);
    const trigger = screen.getByRole("button", { name: "Compact profile preview" });
    const chevron = () => trigger.querySelector("svg")!;
    expect(trigger).toHaveAttribute("aria-expanded", "false");
    expect(chevron().classList.contains("pellaro-disclosure-chevron-open")).toBe(false);
    await userEvent.click(trigger);
    expect(trigger).toHaveAttribute("aria-expanded", "true");
    expect(chevron().classList.contains("pellaro-disclosure-chevron-open")).toBe(true);
    // the profile sits in the content set apart from its trigger
    expect(screen.getByRole("heading", { name: "Ada" }).closest(".pellaro-disclosure-content")).not.toBeNull();
    await userEvent.click(trigger);
    expect(chevron().classList.contains("pellaro-disclosure-chevron-open")).toBe(false);
  });

  it("shows a parsed profile as processing and a failed delete of an active one as its line", async () => {
    const parsed = { loadResume: vi.fn(async () => profile("parsed")) } as unknown as ContextApi;
    const { unmount } = render(<ResumeSection api={parsed} />);
    await act(flush);
    expect(screen.getByTestId("resume-state")).toHaveTextContent("Processing resume… cv.pdf");
    unmount();

    const active = {
      loadResume: vi.fn(async () => profile("compacted")),
      deleteResume: vi.fn(async () => Promise.reject(new Error("Failed to delete resume"))),
    } as unknown as ContextApi;
    render(<ResumeSection api={active} />);
    await act(flush);
    expect(screen.getByTestId("resume-state")).toHaveTextContent("Resume active");
    await userEvent.click(screen.getByRole("button", { name: "Delete resume" }));
    await act(flush);
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to delete resume");
    expect(screen.getByRole("button", { name: "Delete resume" })).toBeEnabled();
  });
});
