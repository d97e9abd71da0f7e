// One-thumb slider over Radix's primitive, in the app's look. "compact" is the bar's smaller
// size; the dashboard uses the regular one.
import * as RadixSlider from "@radix-ui/react-slider";
import "./slider.css";

export function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
  compact = false,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  compact?: boolean;
}) {
  return (
    <RadixSlider.Root
      className={compact ? "pellaro-slider compact" : "pellaro-slider"}
      value={[value]}
      min={min}
      max={max}
      step={step}
      onValueChange={([v]) => onChange(v)}
      aria-label={label}
    >
      <RadixSlider.Track className="pellaro-slider-track">
        <RadixSlider.Range className="pellaro-slider-range" />
      </RadixSlider.Track>
      <RadixSlider.Thumb className="pellaro-slider-thumb" aria-label={label} />
    </RadixSlider.Root>
  );
}
