import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import balance from "./InsufficientBalanceDialog.module.css";
import { LoadingSpinner } from "./LoadingSpinner";
import spinner from "./LoadingSpinner.module.css";
import password from "./PasswordDialog.module.css";
import radarLoading from "../radar/RadarLoading.module.css";

// A class name used by several components is styled per component: the module
// classes that carry the rules differ even where the names the markup shows agree.
describe("component styles", () => {
  it("the overlay rules of each dialog and of the spinner are their own", () => {
    const classes = [spinner.overlay, password.overlay, balance.overlay];
    for (const c of classes) expect(c).toBeTruthy();
    expect(new Set(classes).size).toBe(classes.length);
  });

  it("the shared spinner and the radar's spinner are styled apart", () => {
    const { container } = render(<LoadingSpinner />);
    const element = container.querySelector(".spinner")!;
    expect(element.classList).toContain(spinner.spinner);
    expect(radarLoading.spinner).toBeTruthy();
    expect(element.classList).not.toContain(radarLoading.spinner);
  });
});
