import type { ReactNode } from "react";
import ToggleSwitch from "../../components/ToggleSwitch";
import type { QuickPromptCategoryInfo } from "./quickPromptModel";

interface QuickPromptCategoryProps {
  category: QuickPromptCategoryInfo;
  count: number;
  folded: boolean;
  shown: boolean;
  t: (key: string) => string;
  onToggleFold: () => void;
  onShownChange: (shown: boolean) => void;
  children: ReactNode;
}

export default function QuickPromptCategory(props: QuickPromptCategoryProps) {
  const { category, t } = props;
  return (
    <section className="qp-category" data-category={category.type}>
      <div
        className="qp-category__header"
        role="button"
        tabIndex={0}
        aria-expanded={!props.folded}
        onClick={props.onToggleFold}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
            e.preventDefault();
            props.onToggleFold();
          }
        }}
      >
        <span className={`qp-category__chevron${props.folded ? "" : " qp-category__chevron--open"}`}>▶</span>
        <span className="qp-category__caption">{t(category.caption)}</span>
        <span className="qp-category__count">({props.count})</span>
        <span
          className="qp-category__switch"
          onClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <span className="qp-category__switch-label">{t(category.switchLabel)}</span>
          <ToggleSwitch checked={props.shown} onChange={props.onShownChange} />
        </span>
      </div>
      {!props.folded && <div className="qp-category__body">{props.children}</div>}
    </section>
  );
}
