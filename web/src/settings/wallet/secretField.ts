// A key or password field whose text lives only in the input element itself:
// the panel's state holds what kind of text it is (empty, only blanks, or
// some text), which is all the buttons need, and reads the text once, when
// its action starts. Clearing empties the element; an element already gone
// (its form was left) took the text with it.
import { useCallback, useRef, useState, type InputHTMLAttributes, type RefObject } from "react";

export type FieldText = "empty" | "blank" | "text";

export type SecretField = {
  ref: RefObject<HTMLInputElement | null>;
  kind: FieldText;
  read: () => string;
  clear: () => void;
  onChange: () => void;
};

function kindOf(text: string): FieldText {
  if (text === "") return "empty";
  return text.trim() === "" ? "blank" : "text";
}

export function useSecretField(): SecretField {
  const ref = useRef<HTMLInputElement>(null);
  const [kind, setKind] = useState<FieldText>("empty");
  const onChange = useCallback(() => setKind(kindOf(ref.current?.value ?? "")), []);
  const read = useCallback(() => ref.current?.value ?? "", []);
  const clear = useCallback(() => {
    if (ref.current) ref.current.value = "";
    setKind("empty");
  }, []);
  return { ref, kind, read, clear, onChange };
}

/** The attributes of a secret input: masked unless shown, and nothing a browser could remember or correct. */
export function secretInputProps(field: SecretField, shown: boolean): InputHTMLAttributes<HTMLInputElement> & {
  ref: RefObject<HTMLInputElement | null>;
} {
  return {
    ref: field.ref,
    type: shown ? "text" : "password",
    autoComplete: "off",
    autoCorrect: "off",
    autoCapitalize: "off",
    spellCheck: false,
    onChange: field.onChange,
  };
}
