import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useMountState } from "./useMountState";

describe("useMountState", () => {
  it("is false on the first display and true from the next one", () => {
    const seen: boolean[] = [];
    function View() {
      const mounted = useMountState("radar");
      seen.push(mounted);
      return <p>{mounted ? "content" : "placeholder"}</p>;
    }
    render(<View />);
    expect(seen[0]).toBe(false);
    expect(screen.getByText("content")).toBeTruthy();
  });
});
