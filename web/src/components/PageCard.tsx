import type { ReactNode } from "react";
import s from "./PageCard.module.css";

export type PageCardProps = {
  title: string;
  icon?: ReactNode;
  description?: string;
  headerActions?: ReactNode;
  /** Extra classes; "no-padding" removes the content's padding. */
  className?: string;
  children?: ReactNode;
};

// The frame of every view's page: a titled card with the view's content.
export function PageCard({ title, icon, description, headerActions, className = "", children }: PageCardProps) {
  const extra = className.split(/\s+/).filter(Boolean);
  const classes = [s.card, "page-card", ...extra];
  if (extra.includes("no-padding")) classes.push(s.noPadding);
  return (
    <div className={classes.join(" ")}>
      <div className={`${s.header} page-card-header`}>
        <div className={s.titleRow}>
          {icon && <span className={s.icon}>{icon}</span>}
          <h2 className={s.title}>{title}</h2>
          {headerActions && <div className={s.actions}>{headerActions}</div>}
        </div>
        {description && <p className={s.description}>{description}</p>}
      </div>
      <div className={`${s.content} page-card-content`}>{children}</div>
    </div>
  );
}
