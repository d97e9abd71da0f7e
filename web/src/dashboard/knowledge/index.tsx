// The reference-knowledge panels the context page hosts. Until they are built these are
// empty places; the page imports only these three names from here.
export const ResumeSection = () => <div className="pellaro-knowledge-slot" data-slot="resume" />;
export const MarkdownSnippets = () => <div className="pellaro-knowledge-slot" data-slot="snippets" />;
export const UploadedReferences = () => <div className="pellaro-knowledge-slot" data-slot="references" />;
