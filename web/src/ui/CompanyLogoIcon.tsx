import pellaroSymbolUrl from "../assets/pellaro-symbol-black-compact.png";
import pellaroSymbolWhiteUrl from "../assets/pellaro-symbol-white-compact.png";

export { pellaroSymbolUrl, pellaroSymbolWhiteUrl };

export function CompanyLogoIcon({ variant = "white", className }: { variant?: "black" | "white"; className?: string }) {
  return (
    <img
      src={variant === "black" ? pellaroSymbolUrl : pellaroSymbolWhiteUrl}
      alt=""
      draggable={false}
      className={className}
    />
  );
}
