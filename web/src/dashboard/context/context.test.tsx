// The context page over scripted library hooks; the onboarding state is the real stored one.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getOnboardingStatus } from "../../settings/onboarding";
import { Context } from "./ContextPage";

// The page renders dialogs and menus; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 30_000 });

// The knowledge panels have tests of their own; here only which of them the page shows matters.
vi.mock("../knowledge", () => ({
  ResumeSection: () => <div data-slot="resume" />,
  MarkdownSnippets: () => <div data-slot="snippets" />,
  UploadedReferences: () => <div data-slot="references" />,
}));

const instructions = {
  defaultInstructions: [
    { id: "d-int", name: "Interview coach", prompt: "Help in a job interview." },
    { id: "d-gen", name: "General", prompt: "Be helpful." },
  ],
  // In the service's order: newest first (created_at descending).
  customInstructions: [
    { id: 3, name: "Unrelated", prompt: "y", created_at: "2025-01-03", updated_at: "2025-01-03" },
    { id: 2, name: "interview notes", prompt: "x", created_at: "2025-01-02", updated_at: "2025-01-02" },
    { id: 1, name: "Mine old", prompt: "For my INTERVIEW prep", created_at: "2025-01-01", updated_at: "2025-01-01" },
  ],
  activeSelection: null,
  isLoading: false,
  error: null,
  handleSelectDefaultInstruction: vi.fn(),
  handleSelectCustomInstruction: vi.fn(),
  handleCreateInstruction: vi.fn(),
  handleUpdateInstruction: vi.fn(),
  handleDeleteInstruction: vi.fn(),
};
const answerStyles = {
  defaultAnswerStyles: [{ id: "tech", name: "Technical", description: "Precise", prompt: "Be precise." }],
  customAnswerStyles: [],
  activeSelection: null,
  isLoading: false,
  error: null,
  handleSelectDefaultAnswerMode: vi.fn(),
  handleSelectDefaultAnswerStyle: vi.fn(),
  handleSelectCustomAnswerStyle: vi.fn(),
  handleCreateAnswerStyle: vi.fn(),
  handleUpdateAnswerStyle: vi.fn(),
  handleDeleteAnswerStyle: vi.fn(),
};
vi.mock("../../answer/useInstructions", () => ({ useInstructions: () => instructions }));
vi.mock("../../answer/useAnswerStyles", () => ({ useAnswerStyles: () => answerStyles }));
// One shared pipeline state for every component of the page, as the app state is.
const app = { contextPipelineMode: "local", referenceKnowledgeEnabled: true };
const listeners = new Set<() => void>();
const setApp = (patch: Partial<typeof app>) => {
  Object.assign(app, patch);
  listeners.forEach((l) => l());
};
vi.mock("../../app/AppProvider", () => ({
  useApp: () => {
    const [, rerender] = useState(0);
    useEffect(() => {
      const l = () => rerender((n) => n + 1);
      listeners.add(l);
      return () => void listeners.delete(l);
    }, []);
    return {
      ...app,
      setContextPipelineMode: (m: string) => setApp({ contextPipelineMode: m }),
      setReferenceKnowledgeEnabled: (v: boolean) => setApp({ referenceKnowledgeEnabled: v }),
    };
  },
}));

beforeEach(() => {
  localStorage.clear();
  app.contextPipelineMode = "local";
});

const renderPage = () =>
  render(
    <MemoryRouter initialEntries={["/context"]}>
      <Context />
    </MemoryRouter>,
  );
const section = (label: string) => screen.getByRole("heading", { name: label, level: 2 }).closest("section")!;
const cardTitles = (el: HTMLElement) =>
  Array.from(el.querySelectorAll(".pellaro-context-card h3")).map((h) => h.textContent);

describe("context page", () => {
  it("searches instructions by name or prompt in any case, defaults first, custom oldest first", () => {
    renderPage();
    const list = section("Instructions");
    // the custom ones in reverse of the service's order: oldest first, so a new one is added at the end
    expect(cardTitles(list)).toEqual(["Interview coach", "General", "Mine old", "interview notes", "Unrelated"]);
    fireEvent.change(within(list).getByPlaceholderText("Search..."), { target: { value: "interview" } });
    expect(cardTitles(list)).toEqual(["Interview coach", "Mine old", "interview notes"]);
    fireEvent.change(within(list).getByPlaceholderText("Search..."), { target: { value: "nothing like it" } });
    expect(within(list).getByText("No instructions found.")).toBeInTheDocument();
  });

  it("keeps Create disabled for a name of blanks and creates with trimmed fields", async () => {
    instructions.handleCreateInstruction.mockResolvedValue({});
    renderPage();
    fireEvent.click(within(section("Instructions")).getByRole("button", { name: /New/ }));
    const dialog = await screen.findByRole("dialog");
    const create = within(dialog).getByRole("button", { name: "Create" });
    fireEvent.change(within(dialog).getByPlaceholderText(/^You are Pellaro/), { target: { value: "A prompt" } });
    fireEvent.change(within(dialog).getByPlaceholderText("Enter a name for the instruction"), {
      target: { value: "   " },
    });
    expect(create).toBeDisabled();
    fireEvent.change(within(dialog).getByPlaceholderText("Enter a name for the instruction"), {
      target: { value: "  Mine  " },
    });
    expect(create).toBeEnabled();
    fireEvent.click(create);
    expect(instructions.handleCreateInstruction).toHaveBeenCalledWith("Mine", "A prompt");
    expect(await screen.findByText("Get started with Pellaro")).toBeInTheDocument();
  });

  it("shows the Default answer-style card as Active when no style is active", () => {
    renderPage();
    const styles = section("Answer Style");
    const card = within(styles)
      .getByRole("heading", { name: "Default" })
      .closest(".pellaro-context-card") as HTMLElement;
    expect(within(card).getByText("Active")).toBeInTheDocument();
    const tech = within(styles)
      .getByRole("heading", { name: "Technical" })
      .closest(".pellaro-context-card") as HTMLElement;
    expect(within(tech).queryByText("Active")).toBeNull();
    fireEvent.click(tech);
    expect(answerStyles.handleSelectDefaultAnswerStyle).toHaveBeenCalledWith("tech");
    expect(getOnboardingStatus().completedSteps).toEqual(["set_answer_style"]);
  });

  it("closes the checklist for good once every step is done", () => {
    const first = renderPage();
    expect(screen.getByText("0/3 done")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Set style" }));
    expect(screen.getByText("1/3 done")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Mark all as done" }));
    expect(screen.queryByText("Get started with Pellaro")).toBeNull();
    expect(getOnboardingStatus()).toMatchObject({ completed: true });
    first.unmount();
    renderPage();
    expect(screen.queryByText("Get started with Pellaro")).toBeNull();
  });

  it("swaps the on-device panel for the résumé and snippet panels when cloud retrieval is on", () => {
    renderPage();
    const slots = () => Array.from(document.querySelectorAll("[data-slot]")).map((e) => e.getAttribute("data-slot"));
    expect(slots()).toEqual(["references"]);
    // Off, the row and the banner say the same: on-device context, cloud retrieval not in use.
    const cloudSwitch = screen.getByRole("switch", { name: "Use cloud retrieval" });
    expect(cloudSwitch).not.toBeChecked();
    expect(cloudSwitch.closest("label")).toHaveTextContent("Use cloud retrieval");
    expect(screen.getByText("On-device context")).toBeInTheDocument();
    expect(screen.getByText("On-device context active")).toBeInTheDocument();
    act(() => void fireEvent.click(cloudSwitch));
    expect(cloudSwitch).toBeChecked();
    expect(screen.getByText("Cloud retrieval (experimental)")).toBeInTheDocument();
    expect(slots()).toEqual(["resume", "snippets"]);
    expect(screen.getByText("Current mode: cloud-experimental")).toBeInTheDocument();
    expect(screen.getByText("On-device Reference Knowledge")).toBeInTheDocument();
  });
});
