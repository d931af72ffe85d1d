// The AI providers whose keys and models the Settings page stores, in the
// cards' order, and the reading of the agent's key and model listings.

export type AiService = "openai" | "anthropic" | "gemini";
export type AiKeyTexts = Record<AiService, string>;

export type AiProvider = {
  service: AiService;
  title: string;
  badge: "Paid" | "Free";
  placeholder: string;
  site: string;
  keyPage: string;
};

export const AI_PROVIDERS: readonly AiProvider[] = [
  {
    service: "openai",
    title: "OpenAI",
    badge: "Paid",
    placeholder: "Enter OpenAI API key",
    site: "platform.openai.com",
    keyPage: "https://platform.openai.com/api-keys",
  },
  {
    service: "anthropic",
    title: "Anthropic Claude",
    badge: "Paid",
    placeholder: "Enter Anthropic API key",
    site: "console.anthropic.com",
    keyPage: "https://console.anthropic.com/settings/keys",
  },
  {
    service: "gemini",
    title: "Google Gemini",
    badge: "Free",
    placeholder: "Enter Gemini API key",
    site: "aistudio.google.com",
    keyPage: "https://aistudio.google.com/app/apikey",
  },
];

export const NO_KEYS: AiKeyTexts = { openai: "", anthropic: "", gemini: "" };

/** One service's model as the agent lists it (get_ai_models). */
export type AiModel = {
  /** The settings key, "AI_OPENAI_MODEL". */
  setting: string;
  /** The setting's text; "" while the default is asked. */
  value: string;
  default: string;
  /** The model the next request asks: the value, else the default. */
  model: string;
};
export type AiModels = Record<AiService, AiModel>;

// The agent's model listing, or null when it is not one (each member must be
// there, with its four texts).
export function readModelListing(answer: unknown): AiModels | null {
  if (answer === null || typeof answer !== "object") return null;
  const models: Partial<AiModels> = {};
  for (const { service } of AI_PROVIDERS) {
    const member = (answer as Record<string, unknown>)[service];
    if (member === null || typeof member !== "object") return null;
    const { setting, value, default: fallback, model } = member as Record<string, unknown>;
    if (typeof setting !== "string" || typeof value !== "string" || typeof fallback !== "string" || typeof model !== "string") {
      return null;
    }
    models[service] = { setting, value, default: fallback, model };
  }
  return models as AiModels;
}

// The agent lists each stored key as {configured, masked}; the page shows the
// mask, never a key. A member that is a text is taken as it is.
export function readKeyListing(answer: unknown): AiKeyTexts {
  const texts = { ...NO_KEYS };
  if (answer === null || typeof answer !== "object") return texts;
  for (const { service } of AI_PROVIDERS) {
    const member = (answer as Record<string, unknown>)[service];
    if (typeof member === "string") {
      texts[service] = member;
    } else if (member !== null && typeof member === "object") {
      const { configured, masked } = member as { configured?: unknown; masked?: unknown };
      texts[service] = configured === true && typeof masked === "string" ? masked : "";
    }
  }
  return texts;
}

// The agent's mask of a key: "••••" and its last four characters ("••••"
// alone for a key of four characters or fewer). Shown only when the listing
// cannot be read again after a save.
export function maskKey(key: string): string {
  if (key === "") return "";
  const chars = [...key];
  return chars.length <= 4 ? "••••" : `••••${chars.slice(-4).join("")}`;
}
