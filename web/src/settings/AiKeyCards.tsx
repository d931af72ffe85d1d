import { useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle, Eye, EyeOff, Info, Trash2 } from "lucide-react";
import { errorText } from "../components/errorText";
import { logEscaped } from "../format/logEscaped";
import { invoke } from "../ipc";
import { openWebLink } from "../setup/openWebLink";
import {
  AI_PROVIDERS,
  maskKey,
  NO_KEYS,
  readKeyListing,
  readModelListing,
  type AiKeyTexts,
  type AiModel,
  type AiModels,
  type AiProvider,
  type AiService,
} from "./aiKeys";
import { useTimedMessage, type Message } from "./useTimedMessage";
import s from "./AiKeyCards.module.css";

export type AiKeyCardsProps = {
  /** The page's busy flag: save and delete wait for it. */
  busy: boolean;
  /** Runs `work` under the page's busy flag (nothing when the page is busy). */
  runBusy: (work: () => Promise<void>) => Promise<void>;
};

type TestAnswer = { success?: boolean; message?: string } | null;

// Only the saved service's member travels: the other cards' fields may hold
// unsaved edits, which stay where they are.
function onlyMember(service: AiService, text: string): Partial<AiKeyTexts> {
  return { [service]: text };
}

// The AI key cards of the "AI Services Configuration" section. A card shows
// the stored key as the agent masks it; a key typed into a field is sent to
// the one command that needs it and the field falls back to the stored mask
// as soon as that command answers, so no key stays in the page. Each card
// names the model its service is asked and lets the user change it (the
// setting AI_…_MODEL; empty for the provider's default).
export function AiKeyCards({ busy, runBusy }: AiKeyCardsProps) {
  const [inputs, setInputs] = useState<AiKeyTexts>(NO_KEYS);
  const [saved, setSaved] = useState<AiKeyTexts>(NO_KEYS);
  const savedRef = useRef(saved);
  savedRef.current = saved;
  const [testing, setTesting] = useState<AiService | "">("");
  const [models, setModels] = useState<AiModels | null>(null);
  const [modelInputs, setModelInputs] = useState<AiKeyTexts>(NO_KEYS);

  const takeModels = (listed: AiModels) => {
    setModels(listed);
    setModelInputs({ openai: listed.openai.value, anthropic: listed.anthropic.value, gemini: listed.gemini.value });
  };

  // The fields the user typed into: a listing that answers after that (a slow
  // start) shows the stored mask only in the others, never undoing the typing.
  const typed = useRef(new Set<AiService>());

  useEffect(() => {
    invoke("get_ai_api_keys")
      .then((answer) => {
        const listed = readKeyListing(answer);
        setInputs((old) => {
          const next = { ...listed };
          for (const service of typed.current) next[service] = old[service];
          return next;
        });
        setSaved(listed);
      })
      .catch((error: unknown) => console.error("Failed to load AI API keys:", errorText(error)));
    invoke("get_ai_models")
      .then((answer) => {
        const listed = readModelListing(answer);
        if (listed) takeModels(listed);
        else console.error("Failed to load AI models: the answer is not a model listing");
      })
      .catch((error: unknown) => console.error("Failed to load AI models:", errorText(error)));
  }, []);

  // Only this service's model travels; another card's edit stays where it is.
  const saveModel = async (service: AiService): Promise<Message | null> => {
    const typed = modelInputs[service].trim();
    let outcome: Message | null = null;
    await runBusy(async () => {
      try {
        const listed = readModelListing(await invoke("save_ai_models", { models: { [service]: typed } }));
        if (!listed) throw new Error("the answer is not a model listing");
        setModels(listed);
        setModelInputs((old) => ({ ...old, [service]: listed[service].value }));
        outcome = { type: "success", text: `Model saved: ${listed[service].model}` };
      } catch (error) {
        outcome = { type: "error", text: `Failed to save model: ${errorText(error)}` };
      }
    });
    return outcome;
  };

  const store = (service: AiService, text: string) => {
    setSaved((old) => ({ ...old, [service]: text }));
    setInputs((old) => ({ ...old, [service]: text }));
  };

  // A typed key leaves the field once its command answered: the field shows
  // the stored key's mask again, unless it was edited meanwhile.
  const dropTyped = (service: AiService, typed: string) => {
    setInputs((old) => (old[service] === typed ? { ...old, [service]: savedRef.current[service] } : old));
  };

  const save = async (service: AiService): Promise<Message | null> => {
    const typed = inputs[service];
    let outcome: Message | null = null;
    await runBusy(async () => {
      try {
        await invoke("save_ai_api_keys", { keys: onlyMember(service, typed) });
        let mask = maskKey(typed);
        try {
          mask = readKeyListing(await invoke("get_ai_api_keys"))[service];
        } catch (error) {
          console.error("Failed to reload AI API keys:", errorText(error));
        }
        store(service, mask);
        outcome = { type: "success", text: "API key saved successfully" };
      } catch (error) {
        dropTyped(service, typed);
        outcome = { type: "error", text: `Failed to save API key: ${errorText(error)}` };
      }
    });
    return outcome;
  };

  const remove = async (service: AiService): Promise<Message | null> => {
    let outcome: Message | null = null;
    await runBusy(async () => {
      try {
        await invoke("save_ai_api_keys", { keys: onlyMember(service, "") });
        store(service, "");
        outcome = { type: "success", text: "API key removed successfully" };
      } catch (error) {
        outcome = { type: "error", text: `Failed to remove API key: ${errorText(error)}` };
      }
    });
    return outcome;
  };

  const test = async (service: AiService): Promise<Message> => {
    const typed = inputs[service];
    if (!typed.trim()) return { type: "error", text: "Please enter an API key to test" };
    // One marker for every card: the last test started sets it, the end of any test clears it.
    setTesting(service);
    try {
      const answer = await invoke<TestAnswer>("test_ai_api_key", { service, apiKey: typed });
      if (answer?.success === true) return { type: "success", text: answer.message || "API key is valid and working!" };
      return { type: "error", text: "API key test failed" };
    } catch (error) {
      return { type: "error", text: `API key test failed: ${errorText(error)}` };
    } finally {
      setTesting("");
      dropTyped(service, typed);
    }
  };

  return (
    <div className={s.section}>
      <div className={s.cards}>
        {AI_PROVIDERS.map((provider) => (
          <AiKeyCard
            key={provider.service}
            provider={provider}
            input={inputs[provider.service]}
            saved={saved[provider.service]}
            busy={busy}
            testing={testing === provider.service}
            model={models?.[provider.service]}
            modelInput={modelInputs[provider.service]}
            onInput={(text) => {
              typed.current.add(provider.service);
              setInputs((old) => ({ ...old, [provider.service]: text }));
            }}
            onModelInput={(text) => setModelInputs((old) => ({ ...old, [provider.service]: text }))}
            onSave={() => save(provider.service)}
            onSaveModel={() => saveModel(provider.service)}
            onTest={() => test(provider.service)}
            onDelete={() => remove(provider.service)}
          />
        ))}
      </div>
      <div className={s.note}>
        <Info size={18} />
        <div>
          <strong>Security Note</strong>
          <p>
            API keys are stored locally and encrypted. They are only used to communicate with the respective AI services
            for trading analysis.
          </p>
        </div>
      </div>
    </div>
  );
}

type AiKeyCardProps = {
  provider: AiProvider;
  input: string;
  saved: string;
  busy: boolean;
  testing: boolean;
  /** The service's model as the agent lists it; none until it answered. */
  model: AiModel | undefined;
  modelInput: string;
  onInput: (text: string) => void;
  onModelInput: (text: string) => void;
  onSave: () => Promise<Message | null>;
  onSaveModel: () => Promise<Message | null>;
  onTest: () => Promise<Message>;
  onDelete: () => Promise<Message | null>;
};

function AiKeyCard(props: AiKeyCardProps) {
  const { provider, input, saved, busy, testing, model, modelInput, onInput, onModelInput, onSave, onSaveModel, onTest, onDelete } =
    props;
  const [shown, setShown] = useState(false);
  const [message, showMessage] = useTimedMessage();
  const report = (outcome: Message | null) => {
    if (outcome) showMessage(outcome.type, outcome.text);
  };
  const configured = input !== "";
  return (
    <div className={s.card} data-testid={`ai-key-card-${provider.service}`}>
      <div className={s.cardHeader}>
        <span className={configured ? s.ok : s.missing} data-status={configured ? "set" : "empty"}>
          {configured ? <CheckCircle size={18} /> : <AlertTriangle size={18} />}
        </span>
        <h4 className={s.cardTitle}>
          {provider.title}
          {model && (
            <span className={s.modelName} data-testid={`ai-model-${provider.service}`}>
              {" · "}
              {model.model}
            </span>
          )}
        </h4>
        <span className={provider.badge === "Free" ? s.free : s.paid}>{provider.badge}</span>
      </div>
      <div className={s.row}>
        <div className={s.keyField}>
          <input
            type={shown ? "text" : "password"}
            className={s.input}
            placeholder={provider.placeholder}
            aria-label={`${provider.title} API key`}
            autoComplete="off"
            spellCheck={false}
            value={input}
            onChange={(e) => onInput(e.target.value)}
          />
          <button
            type="button"
            className={s.toggle}
            aria-label={shown ? "Hide API key" : "Show API key"}
            onClick={() => setShown((v) => !v)}
          >
            {shown ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        </div>
        {input !== saved && (
          <button type="button" className={s.save} disabled={!input || busy} onClick={() => void onSave().then(report)}>
            Save
          </button>
        )}
        <button type="button" className={s.test} disabled={!input || testing} onClick={() => void onTest().then(report)}>
          {testing ? "Testing..." : "Test"}
        </button>
        {configured && (
          <button
            type="button"
            className={s.delete}
            aria-label={`Delete ${provider.title} API key`}
            title="Delete API key"
            disabled={busy}
            onClick={() => void onDelete().then(report)}
          >
            <Trash2 size={16} />
          </button>
        )}
      </div>
      {model && (
        <div className={s.modelRow}>
          <label className={s.modelLabel}>
            <span>Model</span>
            <input
              type="text"
              className={s.modelInput}
              aria-label={`${provider.title} model`}
              placeholder={model.default}
              autoComplete="off"
              spellCheck={false}
              value={modelInput}
              onChange={(e) => onModelInput(e.target.value)}
            />
          </label>
          {modelInput.trim() !== model.value && (
            <button type="button" className={s.save} disabled={busy} onClick={() => void onSaveModel().then(report)}>
              Save model
            </button>
          )}
        </div>
      )}
      {model && (
        <p className={s.modelHint}>
          {model.setting}: {model.value === "" ? `the default, ${model.default}` : `default ${model.default} when empty`}
        </p>
      )}
      <p className={s.linkLine}>
        Get your API key at{" "}
        <button type="button" className={s.link} onClick={() => void openWebLink(provider.keyPage)}>
          {provider.site}
        </button>
      </p>
      {message && (
        <div className={message.type === "success" ? s.messageOk : s.messageError} role="status">
          {message.type === "success" ? <CheckCircle size={16} /> : <AlertTriangle size={16} />}
          {/* A failure quotes the service's own words: drawn as the log shows them. */}
          <span>{logEscaped(message.text)}</span>
        </div>
      )}
    </div>
  );
}
