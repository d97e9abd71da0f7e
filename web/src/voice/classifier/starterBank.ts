// Opening sentences per question category, one JSON object per line. The bank is parsed once
// when the module loads; a malformed row stops the start-up with its line number.
import { isQuestionCategory, type QuestionCategory } from "./categories";

export interface StarterRow {
  id: string;
  category: QuestionCategory;
  starter_style: string;
  first_answer_starter: string;
}

export const STARTER_BANK_TEXT = `
{"id":"bc-001","category":"behavioral_conflict","starter_style":"situation_opener","first_answer_starter":"I'd frame this around a situation where two people on a team had different views on how to move forward."}
{"id":"bc-002","category":"behavioral_conflict","starter_style":"approach_opener","first_answer_starter":"My approach to disagreement is to get to the shared goal first, then work through the differences."}
{"id":"bf-001","category":"behavioral_failure","starter_style":"situation_opener","first_answer_starter":"I'd walk through a situation where a plan didn't go as expected and what changed as a result."}
{"id":"bf-002","category":"behavioral_failure","starter_style":"reflection_opener","first_answer_starter":"Looking back, the most useful lesson came from a decision that didn't work out."}
{"id":"bl-001","category":"behavioral_leadership","starter_style":"situation_opener","first_answer_starter":"I'd share an example of a situation where someone had to step up and guide a team through a challenge."}
{"id":"bl-002","category":"behavioral_leadership","starter_style":"approach_opener","first_answer_starter":"Leading well usually starts with making the goal clear and giving people room to own their part."}
{"id":"ba-001","category":"behavioral_ambiguity","starter_style":"approach_opener","first_answer_starter":"When facing ambiguous situations, a useful starting point is clarifying what success actually looks like."}
{"id":"ba-002","category":"behavioral_ambiguity","starter_style":"situation_opener","first_answer_starter":"I'd describe a project that started with very little direction and how it took shape."}
{"id":"bp-001","category":"behavioral_pressure","starter_style":"approach_opener","first_answer_starter":"Under pressure, focusing on the most critical tasks and communicating proactively tends to be the right move."}
{"id":"bp-002","category":"behavioral_pressure","starter_style":"situation_opener","first_answer_starter":"I'd talk about a deadline that left very little margin and how the work got prioritised."}
{"id":"rp-001","category":"resume_project","starter_style":"project_opener","first_answer_starter":"I'd be happy to walk through that project and what the key contributions were."}
{"id":"rp-002","category":"resume_project","starter_style":"role_opener","first_answer_starter":"In that role, the main focus was on delivering work that the team and its users depended on."}
{"id":"ps-001","category":"product_sense","starter_style":"framework_opener","first_answer_starter":"I'd approach this by first understanding the user problem and the business context."}
{"id":"ps-002","category":"product_sense","starter_style":"analysis_opener","first_answer_starter":"I'd start by looking at who uses it today and where they struggle most."}
{"id":"mo-001","category":"motivation","starter_style":"values_opener","first_answer_starter":"The kind of work that tends to be most engaging is work that has a meaningful impact on real problems."}
{"id":"mo-002","category":"motivation","starter_style":"interest_opener","first_answer_starter":"What draws me here is the chance to work on problems that matter with a strong team."}
{"id":"sa-001","category":"salary","starter_style":"range_opener","first_answer_starter":"Happy to discuss compensation and make sure expectations are aligned on both sides."}
{"id":"cq-001","category":"closing_questions","starter_style":"curiosity_opener","first_answer_starter":"Yes, there are a few things worth asking about."}
{"id":"cq-002","category":"closing_questions","starter_style":"team_opener","first_answer_starter":"I'd love to hear more about how the team works day to day."}
{"id":"ge-001","category":"generic","starter_style":"general_opener","first_answer_starter":"Let me share a perspective on that."}
`;

export function parseStarterBank(text: string): StarterRow[] {
  const rows: StarterRow[] = [];
  text.split("\n").forEach((line, index) => {
    if (line.trim() === "") return;
    const fail = () => new Error(`[question-classifier] Invalid starter bank row at line ${index + 1}`);
    let row: unknown;
    try {
      row = JSON.parse(line);
    } catch {
      throw fail();
    }
    const r = (typeof row === "object" && row !== null ? row : {}) as Record<string, unknown>;
    if (
      !isQuestionCategory(r.category) ||
      typeof r.id !== "string" ||
      typeof r.starter_style !== "string" ||
      typeof r.first_answer_starter !== "string"
    )
      throw fail();
    rows.push({
      id: r.id,
      category: r.category,
      starter_style: r.starter_style,
      first_answer_starter: r.first_answer_starter,
    });
  });
  return rows;
}

export const starterBank: readonly StarterRow[] = parseStarterBank(STARTER_BANK_TEXT);
