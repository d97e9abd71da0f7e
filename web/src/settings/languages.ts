import { copy } from "../copy/copy";

type LanguageId = keyof typeof copy.responses.languages;

export interface Language {
  id: LanguageId;
  name: string;
  flag: string;
  prompt: string;
}

const table: Array<[LanguageId, string, string]> = [
  ["english", "🇺🇸", "Respond in English."],
  ["spanish", "🇪🇸", "Respond in Spanish (Español)."],
  ["french", "🇫🇷", "Respond in French (Français)."],
  ["german", "🇩🇪", "Respond in German (Deutsch)."],
  ["italian", "🇮🇹", "Respond in Italian (Italiano)."],
  ["portuguese", "🇵🇹", "Respond in Portuguese (Português)."],
  ["dutch", "🇳🇱", "Respond in Dutch (Nederlands)."],
  ["russian", "🇷🇺", "Respond in Russian (Русский)."],
  ["chinese", "🇨🇳", "Respond in Simplified Chinese (简体中文)."],
  ["japanese", "🇯🇵", "Respond in Japanese (日本語)."],
  ["korean", "🇰🇷", "Respond in Korean (한국어)."],
  ["arabic", "🇸🇦", "Respond in Arabic (العربية)."],
  ["turkish", "🇹🇷", "Respond in Turkish (Türkçe)."],
  ["polish", "🇵🇱", "Respond in Polish (Polski)."],
  ["swedish", "🇸🇪", "Respond in Swedish (Svenska)."],
  ["norwegian", "🇳🇴", "Respond in Norwegian (Norsk)."],
  ["danish", "🇩🇰", "Respond in Danish (Dansk)."],
  ["finnish", "🇫🇮", "Respond in Finnish (Suomi)."],
  ["greek", "🇬🇷", "Respond in Greek (Ελληνικά)."],
  ["czech", "🇨🇿", "Respond in Czech (Čeština)."],
  ["hungarian", "🇭🇺", "Respond in Hungarian (Magyar)."],
  ["romanian", "🇷🇴", "Respond in Romanian (Română)."],
  ["ukrainian", "🇺🇦", "Respond in Ukrainian (Українська)."],
  ["vietnamese", "🇻🇳", "Respond in Vietnamese (Tiếng Việt)."],
  ["thai", "🇹🇭", "Respond in Thai (ไทย)."],
  ["indonesian", "🇮🇩", "Respond in Indonesian (Bahasa Indonesia)."],
  ["malay", "🇲🇾", "Respond in Malay (Bahasa Melayu)."],
  ["hebrew", "🇮🇱", "Respond in Hebrew (עברית)."],
  ["filipino", "🇵🇭", "Respond in Filipino (Tagalog)."],
];

export const LANGUAGES: readonly Language[] = table.map(([id, flag, prompt]) => ({
  id,
  name: copy.responses.languages[id],
  flag,
  prompt,
}));

export const DEFAULT_LANGUAGE = "english";
export const DEFAULT_AUTO_SCROLL = true;

export interface AudiencePreset {
  id: string;
  name: string;
  description: string;
  prompt: string;
}

export const AUDIENCE_PRESETS: readonly AudiencePreset[] = [
  {
    id: "general",
    name: "General Audience",
    description: "Broad audience with no assumed domain knowledge",
    prompt:
      "Tailor your response for a general audience. Use plain language, avoid jargon, and explain any technical or specialized terms you use.",
  },
  {
    id: "non-technical-stakeholder",
    name: "Non-Technical Stakeholder",
    description: "Business stakeholders without technical background",
    prompt:
      "Tailor your response for a non-technical stakeholder. Focus on business impact, outcomes, and practical implications. Avoid technical implementation details unless directly asked. Use analogies and plain language to explain complex concepts.",
  },
  {
    id: "technical-interviewer",
    name: "Technical Interviewer",
    description: "Experienced technical professional evaluating depth and accuracy",
    prompt:
      "Tailor your response for a technical interviewer or subject-matter expert. Be precise, use correct terminology, demonstrate depth of understanding, and do not over-explain fundamentals. Highlight trade-offs and edge cases where relevant.",
  },
  {
    id: "beginner-learner",
    name: "Beginner / Learner",
    description: "Someone new to the topic who needs foundational explanations",
    prompt:
      "Tailor your response for a beginner or learner. Start with foundational concepts, use simple language, provide concrete examples, and build understanding step by step. Avoid assuming prior knowledge.",
  },
  {
    id: "executive-business",
    name: "Executive / Business Audience",
    description: "Senior leaders focused on strategy, risk, and outcomes",
    prompt:
      "Tailor your response for a senior executive or business leader. Lead with the key insight or recommendation, keep it concise, focus on strategic implications, risks, and measurable outcomes. Minimize technical depth unless critical to the decision.",
  },
];
