// The reference-knowledge panels the context page hosts; the page imports these three names.
export { MarkdownSnippets } from "./MarkdownSnippets";
export { ResumeSection } from "./ResumeSection";
export { UploadedReferences } from "./UploadedReferences";
