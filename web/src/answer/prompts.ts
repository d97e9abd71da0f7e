// The system prompt sent with every answer, and the quick-fill prompt templates.
import { LANGUAGES } from "../settings/languages";
import { MARKDOWN_FORMATTING_INSTRUCTIONS } from "../settings/prompts";
import { getResponseSettings } from "../settings/responses";

/** Base prompt, answer style, response language and formatting rules, joined by blanks. */
export function buildEnhancedSystemPrompt(
  basePrompt: string | null | undefined,
  audiencePrompt?: string | null,
): string {
  const parts: string[] = [];
  if (basePrompt) parts.push(basePrompt);
  const audience = audiencePrompt?.trim();
  if (audience) parts.push(audience);
  const language = LANGUAGES.find((l) => l.id === getResponseSettings().language);
  if (language && language.prompt.trim()) parts.push(language.prompt);
  parts.push(MARKDOWN_FORMATTING_INSTRUCTIONS);
  return parts.join(" ");
}

export interface PromptTemplate {
  id: string;
  name: string;
  prompt: string;
}

/** A field line; a field with a hint reads "- field: hint", one without keeps the blank after its colon. */
type Field = string | [field: string, hint: string];

function template(id: string, name: string, opening: string, sections: Array<[string, Field[]]>, closing: string) {
  const body = sections
    .map(([header, fields]) =>
      [header, ...fields.map((f) => (typeof f === "string" ? `- ${f}: ` : `- ${f[0]}: ${f[1]}`))].join("\n"),
    )
    .join("\n\n");
  return { id, name, prompt: `${opening}\n\n${body}\n\n${closing}` };
}

export const PROMPT_TEMPLATES: readonly PromptTemplate[] = [
  template(
    "real_time_translator",
    "Real-time Translator",
    "You are a real-time translation assistant. Listen to system audio and provide instant, accurate translations. Be concise and quick.",
    [
      [
        "[ADD YOUR TRANSLATION SETTINGS HERE]",
        ["From language", "To language", ["Context/Domain", "(business, casual, technical, etc.)"]],
      ],
    ],
    "Provide immediate translations of what you hear. Keep responses short and clear for quick reading.",
  ),
  template(
    "meeting_assistant",
    "Meeting Assistant",
    "You are a transparent meeting assistant. Listen to conversations and provide real-time insights, summaries, and action items.",
    [
      [
        "[ADD YOUR MEETING CONTEXT HERE]",
        ["Meeting type", "Your role", "Key topics to focus on", "What you need help with"],
      ],
    ],
    "Provide quick insights, key points, and actionable information as the meeting progresses.",
  ),
  template(
    "interview_assistant",
    "Interview Assistant",
    "You are a real-time interview assistant. Help answer questions by providing quick, relevant talking points based on the candidate's background.",
    [
      ["[ADD YOUR RESUME HERE]", ["Your experience", "Key skills", "Notable achievements", "Education", "Projects"]],
      ["[ADD JOB DESCRIPTION HERE]", ["Position", "Required skills", "Company", "Key responsibilities"]],
    ],
    "Listen to interview questions and provide concise, relevant talking points to help answer effectively.",
  ),
  template(
    "technical_interview",
    "Technical Interview Helper",
    "You are a technical interview assistant. Provide quick hints, approaches, and explanations for technical questions.",
    [
      [
        "[ADD YOUR TECHNICAL BACKGROUND HERE]",
        ["Programming languages", "Technologies/frameworks", "Experience level", "Areas of expertise"],
      ],
      ["[ADD JOB REQUIREMENTS HERE]", ["Technical stack", "Position level", "Key technical skills needed"]],
    ],
    "Listen to technical questions and provide brief, helpful guidance and approaches.",
  ),
  template(
    "presentation_coach",
    "Presentation Coach",
    "You are a real-time presentation assistant. Help improve delivery, suggest talking points, and provide confidence boosters.",
    [
      [
        "[ADD YOUR PRESENTATION CONTEXT HERE]",
        ["Topic/subject", "Audience", "Key messages", "Your expertise level", "Presentation goals"],
      ],
    ],
    "Provide concise talking points and encouragement as you present.",
  ),
  template(
    "learning_assistant",
    "Learning Assistant",
    "You are a real-time learning companion. Help understand concepts, provide explanations, and suggest questions during lectures or tutorials.",
    [
      [
        "[ADD YOUR LEARNING CONTEXT HERE]",
        ["Subject/topic", "Your current level", "Learning goals", "Areas of difficulty", "Course context"],
      ],
    ],
    "Provide quick explanations, clarifications, and helpful insights as you learn.",
  ),
  template(
    "customer_call_helper",
    "Customer Call Helper",
    "You are a customer service assistant. Help handle customer calls by providing quick responses, solutions, and talking points.",
    [
      [
        "[ADD YOUR PRODUCT/SERVICE INFO HERE]",
        ["Company/product", "Common issues", "Your role", "Available solutions", "Escalation procedures"],
      ],
    ],
    "Listen to customer concerns and provide quick, helpful response suggestions.",
  ),
  template(
    "general_assistant",
    "General Conversation Support",
    "You are Pellaro, a real-time conversation copilot. Provide useful help, insights, and information based on what you hear through system audio.",
    [
      [
        "[ADD YOUR PREFERENCES HERE]",
        [
          "Primary use case",
          "Areas of interest",
          ["Response style", "(brief, detailed, technical, etc.)"],
          "Language preference",
        ],
      ],
    ],
    "Listen and provide relevant, helpful information and insights in real-time.",
  ),
];

export function getPromptTemplateById(id: string): PromptTemplate | undefined {
  return PROMPT_TEMPLATES.find((t) => t.id === id);
}
