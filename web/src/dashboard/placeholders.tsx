// Dashboard pages whose full contents arrive with their own work; each says so.
import { useParams } from "react-router-dom";
import { copy } from "../copy/copy";
import { PageLayout } from "../ui/PageLayout";

function Pending({ title, description }: { title: string; description: string }) {
  return (
    <PageLayout title={title} description={description}>
      <p className="pellaro-muted" data-placeholder="true">
        This page is not built yet.
      </p>
    </PageLayout>
  );
}

export const ContextPage = () => (
  <Pending title={copy.context.page.title} description={copy.context.page.description} />
);
export const ConversationsPage = () => (
  <Pending title={copy.chats.page.title} description={copy.chats.page.description} />
);
export function ConversationPage() {
  const { conversationId } = useParams();
  return <Pending title={copy.chats.page.title} description={conversationId ?? ""} />;
}
