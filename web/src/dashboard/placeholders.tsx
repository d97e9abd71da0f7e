// Dashboard pages whose full contents arrive with their own work; each says so.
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

export const OverlayPage = () => (
  <Pending title={copy.overlay.page.title} description={copy.overlay.page.description} />
);
export const AccountSettingsPage = () => (
  <Pending title={copy.settings.account.title} description={copy.settings.account.description} />
);
export const GeneralSettingsPage = () => (
  <Pending title={copy.settings.general.title} description={copy.settings.general.description} />
);
export const InteractionSettingsPage = () => (
  <Pending title={copy.settings.interaction.title} description={copy.settings.interaction.description} />
);
