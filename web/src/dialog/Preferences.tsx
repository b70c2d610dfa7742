// "Messenger Preferences": every setting the user can change, one pane per section; each control saves at once.
import { useCallback, useEffect, useId, useState, type FormEvent, type ReactNode } from "react";
import { exportChatHistory } from "../app/exportHistory";
import { usePlatform } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { useWindowManager } from "../app/windowManager";
import { WindowFrame } from "../app/WindowFrame";
import { autoSignInAllowed, setAutoSignIn } from "../core/autoSignIn";
import type { Prefs, Profile } from "../core/records";
import { parseTextStyle, textColors, textFonts, type TextStyle } from "../core/textStyle";
import { Avatar } from "../ui/avatars";
import { DialogActions, dialogBaseZ, DialogError } from "./DialogFrame";
import { failureText } from "./failure";
import { effectiveFlag, effectiveSounds } from "./prefValues";
import { playSample, type SampleSound } from "./sounds";

export const prefSections = [
  { id: "general", label: "General" },
  { id: "account", label: "My Account" },
  { id: "alerts", label: "Alerts & Sounds" },
  { id: "calls", label: "Calls" },
  { id: "messages", label: "Messages" },
  { id: "ignore", label: "Ignore List" },
  { id: "privacy", label: "Privacy" },
] as const;

export type PrefSection = (typeof prefSections)[number]["id"];

export const exportPath = "/api/messenger/export";

export interface PreferencesDialogProps {
  index: number;
  onClose: () => void;
  initial?: string;
}

export function PreferencesDialog({ index, onClose, initial }: PreferencesDialogProps) {
  const { calls } = usePlatform();
  const shown = prefSections.filter((s) => s.id !== "calls" || calls !== undefined);
  const [section, setSection] = useState<string>(initial ?? "general");
  const current = shown.find((s) => s.id === section);
  return (
    <WindowFrame z={dialogBaseZ + index} active title="Messenger Preferences" label="Messenger Preferences" onFocus={() => {}} onClose={onClose} testId="dialog">
      <div className="vm-prefs">
        <div className="vm-prefs-nav" role="tablist" aria-orientation="vertical" aria-label="Sections">
          {shown.map((s) => (
            <button
              key={s.id}
              type="button"
              role="tab"
              className="vm-prefs-tab"
              aria-selected={s.id === section}
              title={`${s.label} settings`}
              onClick={() => setSection(s.id)}
            >
              {s.label}
            </button>
          ))}
        </div>
        <div className="vm-prefs-main">
          <div className="vm-dialog-body" role="tabpanel" aria-label={current?.label}>
            {current ? <Pane section={current.id} /> : null}
          </div>
          <DialogActions>
            <button type="button" className="vm-btn" data-primary="true" title="Close Preferences" onClick={onClose}>
              Done
            </button>
          </DialogActions>
        </div>
      </div>
    </WindowFrame>
  );
}

function Pane({ section }: { section: PrefSection }) {
  switch (section) {
    case "general":
      return <GeneralPane />;
    case "account":
      return <AccountPane />;
    case "alerts":
      return <AlertsPane />;
    case "calls":
      return <CallsPane />;
    case "messages":
      return <MessagesPane />;
    case "ignore":
      return <IgnorePane />;
    case "privacy":
      return <PrivacyPane />;
  }
}

function Fieldset({ legend, children, grow = false }: { legend: string; children: ReactNode; grow?: boolean }) {
  return (
    <fieldset className="vm-fieldset" data-grow={grow || undefined}>
      <legend>{legend}</legend>
      {children}
    </fieldset>
  );
}

function Check({ label, checked, disabled, onChange }: { label: ReactNode; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="vm-check-row" data-disabled={disabled || undefined}>
      <input type="checkbox" className="vm-check" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}

const useProfile = () => useClientState((state) => state.profile);

/** A check box of a boolean preference, showing its effective value. */
function PrefCheck({ profile, name, label, disabled }: { profile: Profile; name: Parameters<typeof effectiveFlag>[1]; label: string; disabled?: boolean }) {
  const client = useClient();
  return (
    <Check
      label={label}
      checked={effectiveFlag(profile.prefs, name)}
      disabled={disabled}
      onChange={(on) => client.updatePrefs({ [name]: on } as Partial<Prefs>)}
    />
  );
}

export function GeneralPane() {
  const profile = useProfile();
  if (!profile) return null;
  return <GeneralFields profile={profile} />;
}

// Only asked once the profile is there: the check removes a flag written for another `signedOutAt`,
// and a question asked for a profile still on its way would remove a flag that is still good.
function GeneralFields({ profile }: { profile: Profile }) {
  const client = useClient();
  const signedOutAt = profile.signedOutAt ?? null;
  const [auto, setAuto] = useState(() => autoSignInAllowed(signedOutAt));
  useEffect(() => setAuto(autoSignInAllowed(signedOutAt)), [signedOutAt]);
  return (
    <Fieldset legend="Signing in">
      <Check
        label="Sign in automatically when vorn opens on this device"
        checked={auto}
        onChange={(on) => {
          setAuto(on);
          setAutoSignIn(on, signedOutAt);
          client.updateProfile({ autoSignIn: on }).catch(() => {});
        }}
      />
      <Check label="Appear invisible to everyone" checked={profile.invisible} onChange={(on) => client.updateProfile({ invisible: on }).catch(() => {})} />
    </Fieldset>
  );
}

export function AccountPane() {
  const client = useClient();
  const { mediaUrl } = usePlatform();
  const profile = useProfile();
  const openDialog = useWindowManager((state) => state.openDialog);
  const stored = profile?.displayName ?? "";
  const [name, setName] = useState(stored);
  // The field follows the stored name (the profile may arrive after the pane, or change elsewhere).
  useEffect(() => setName(stored), [stored]);
  if (!profile) return null;
  const save = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() === profile.displayName) return;
    client.updateProfile({ displayName: name }).catch(() => {});
  };
  return (
    <>
      <Fieldset legend="Display image">
        <div className="vm-prefs-row">
          <Avatar src={profile.avatar} size={64} mediaUrl={mediaUrl} />
          <div className="vm-prefs-column">
            <button type="button" className="vm-btn" title="Pick a new display image" onClick={() => openDialog({ kind: "avatar" })}>
              Change…
            </button>
            <span className="vm-muted">An avatar from the gallery or your own picture. Only people on your Messenger List can see it.</span>
          </div>
        </div>
      </Fieldset>
      <Fieldset legend="Display name">
        <form className="vm-prefs-row" onSubmit={save}>
          <input className="vm-input" aria-label="Display name" maxLength={40} value={name} onChange={(event) => setName(event.target.value)} />
          <button type="submit" className="vm-btn" title="Save your display name" disabled={name.trim() === profile.displayName}>
            Save
          </button>
        </form>
        <span className="vm-muted">
          Your Vorn ID is <b>{profile.handle}</b>.
        </span>
      </Fieldset>
      <Fieldset legend="Your data">
        <div>
          <a
            className="vm-btn"
            href={mediaUrl(exportPath)}
            download
            onClick={(event) => {
              event.preventDefault();
              void exportChatHistory();
            }}
          >
            Export chat history
          </a>
        </div>
      </Fieldset>
    </>
  );
}

const soundRows: readonly { key: "message" | "door" | "buzz"; label: string; sound: SampleSound }[] = [
  { key: "message", label: "New message (ding)", sound: "ding" },
  { key: "door", label: "Contacts signing in and out (door)", sound: "door-open" },
  { key: "buzz", label: "BUZZ!!!", sound: "buzz" },
];

export function AlertsPane() {
  const client = useClient();
  const profile = useProfile();
  if (!profile) return null;
  const sounds = effectiveSounds(profile.prefs);
  return (
    <>
      <Fieldset legend="Sounds">
        {soundRows.map((row) => (
          <div key={row.key} className="vm-prefs-row" data-spread="true">
            <Check label={row.label} checked={sounds[row.key]} onChange={(on) => client.updatePrefs({ sounds: { ...sounds, [row.key]: on } })} />
            <button type="button" className="vm-btn" title="Hear this sound" onClick={() => playSample(row.sound)}>
              ▶ Play
            </button>
          </div>
        ))}
      </Fieldset>
      <Fieldset legend="BUZZ">
        <PrefCheck profile={profile} name="buzzShake" label="Shake the window (and vibrate on phones)" />
      </Fieldset>
      <Fieldset legend="When vorn is in the background">
        <BrowserNotifications />
      </Fieldset>
    </>
  );
}

export const notifyKey = "vorn:notify-system";

type Permission = NotificationPermission | "unsupported";

function readPermission(): Permission {
  return typeof Notification === "undefined" ? "unsupported" : Notification.permission;
}

function BrowserNotifications() {
  const [permission, setPermission] = useState(readPermission);
  useEffect(() => {
    const again = () => setPermission(readPermission());
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, []);
  if (permission === "granted") return <span className="vm-muted">Browser notifications are on for this device (change it in vorn Settings).</span>;
  if (permission === "unsupported") return <span className="vm-muted">This browser can't show notifications.</span>;
  const denied = permission === "denied";
  const ask = async () => {
    try {
      await Notification.requestPermission();
      localStorage.setItem(notifyKey, "on");
    } catch {
      // The permission stays as it was; it is read again below.
    }
    setPermission(readPermission());
  };
  return (
    <div>
      <button
        type="button"
        className="vm-btn"
        disabled={denied}
        title={denied ? "Allow them in your browser settings" : "Pop up alerts outside this tab"}
        onClick={() => void ask()}
      >
        {denied ? "Blocked by the browser" : "Show browser notifications"}
      </button>
    </div>
  );
}

export function CallsPane() {
  const profile = useProfile();
  if (!profile) return null;
  const blocked = effectiveFlag(profile.prefs, "blockCalls");
  return (
    <>
      <Fieldset legend="When someone calls">
        <PrefCheck profile={profile} name="callRing" label="Play a ring" disabled={blocked} />
        <PrefCheck profile={profile} name="callNotify" label="Show a notification when vorn is in the background" disabled={blocked} />
      </Fieldset>
      <Fieldset legend="Blocking">
        <PrefCheck profile={profile} name="blockCalls" label="Block incoming voice and webcam calls" />
        <span className="vm-muted">Your contacts see that you can't take a call, on every computer you use vorn on. You can still call them.</span>
      </Fieldset>
    </>
  );
}

const fontKeys = Object.keys(textFonts) as (keyof typeof textFonts)[];
const colorKeys = Object.keys(textColors) as (keyof typeof textColors)[];
const sizes = Array.from({ length: 11 }, (_, i) => 8 + i);

export function MessagesPane() {
  const client = useClient();
  const profile = useProfile();
  if (!profile) return null;
  const style = parseTextStyle(profile.prefs.style);
  const saveStyle = (change: Partial<TextStyle>) => client.updatePrefs({ style: { ...style, ...change } });
  const color = textColors[style.color];
  return (
    <>
      <Fieldset legend="My messages look like">
        <div className="vm-prefs-row">
          <select className="vm-select" aria-label="Font" style={{ width: 130 }} value={style.font} onChange={(e) => saveStyle({ font: e.target.value as TextStyle["font"] })}>
            {fontKeys.map((key) => (
              <option key={key} value={key}>
                {textFonts[key].label}
              </option>
            ))}
          </select>
          <select className="vm-select" aria-label="Size" style={{ width: 50 }} value={style.size} onChange={(e) => saveStyle({ size: Number(e.target.value) })}>
            {sizes.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
          <select className="vm-select" aria-label="Colour" style={{ width: 90 }} value={style.color} onChange={(e) => saveStyle({ color: e.target.value as TextStyle["color"] })}>
            {colorKeys.map((key) => (
              <option key={key} value={key}>
                {textColors[key].label}
              </option>
            ))}
          </select>
        </div>
        <div className="vm-log vm-prefs-sample" data-testid="style-sample">
          <span className="vm-line-name" style={{ color: "var(--vm-self)" }}>
            you:{" "}
          </span>
          <span
            className="vm-msg"
            style={
              {
                fontFamily: textFonts[style.font].stack,
                fontSize: `${style.size}pt`,
                fontWeight: style.bold ? "bold" : "normal",
                fontStyle: style.italic ? "italic" : "normal",
                textDecoration: style.underline ? "underline" : "none",
                "--c-l": color.light,
                "--c-d": color.dark,
              } as React.CSSProperties
            }
          >
            a/s/l? just kidding 😄
          </span>
        </div>
      </Fieldset>
      <Fieldset legend="Conversations">
        <PrefCheck profile={profile} name="timestamps" label="Show timestamps" />
        <PrefCheck profile={profile} name="showOffline" label="Show offline contacts on my list" />
      </Fieldset>
    </>
  );
}

export function IgnorePane() {
  const client = useClient();
  const [list, setList] = useState<string[] | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    client.ignored().then(setList, () => setList([]));
  }, [client]);
  useEffect(load, [load]);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const handle = text.trim();
    if (!handle) return;
    setError(null);
    try {
      await client.ignore(handle, true);
      setText("");
      load();
    } catch (failure) {
      setError(failureText(failure));
    }
  };
  return (
    <Fieldset legend="People you ignore" grow>
      <span className="vm-muted">They see you as offline and can't message you or send requests. They aren't told.</span>
      <div className="vm-log vm-ignore-list" aria-label="Ignored people">
        {list === null ? (
          <span>Loading…</span>
        ) : list.length === 0 ? (
          <span className="vm-muted">Nobody. Good vibes only.</span>
        ) : (
          list.map((handle) => (
            <div key={handle} className="vm-prefs-row" data-spread="true">
              <span>{handle}</span>
              <button
                type="button"
                className="vm-link"
                title="Let their messages through again"
                onClick={() => void client.ignore(handle, false).catch(() => {}).then(load)}
              >
                Stop ignoring
              </button>
            </div>
          ))
        )}
      </div>
      <form className="vm-prefs-row" onSubmit={(event) => void submit(event)}>
        <input className="vm-input" placeholder="Vorn ID" aria-label="Vorn ID to ignore" value={text} onChange={(event) => setText(event.target.value)} />
        <button type="submit" className="vm-btn" title="Block messages from this Vorn ID" disabled={!text.trim()}>
          Ignore
        </button>
      </form>
      <DialogError error={error} />
    </Fieldset>
  );
}

export function PrivacyPane() {
  const client = useClient();
  const profile = useProfile();
  const id = useId();
  if (!profile) return null;
  const save = (allow: boolean) => client.updateProfile({ allowRequests: allow }).catch(() => {});
  return (
    <Fieldset legend="Contact requests">
      <label className="vm-check-row">
        <input type="radio" className="vm-check" name={id} checked={profile.allowRequests} onChange={() => save(true)} />
        Anyone with my Vorn ID can ask to add me
      </label>
      <label className="vm-check-row">
        <input type="radio" className="vm-check" name={id} checked={!profile.allowRequests} onChange={() => save(false)} />
        Nobody (requests are dropped quietly)
      </label>
      <span className="vm-muted">
        Your email is never shown in Messenger. People only see your Vorn ID, name, picture and status, and only once you've accepted them.
      </span>
    </Fieldset>
  );
}
