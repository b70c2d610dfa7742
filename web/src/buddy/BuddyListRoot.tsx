// The buddy-list window's root: the frame, and inside it the screen the account and the messenger
// call for: the account sign-in, the messenger sign-in (or the claim), or the list.
import { lazy, Suspense, useEffect, useState } from "../app/framework";
import type { ReactNode } from "react";
import { useConnection, type ConnectionOptions } from "../app/connection";
import { useMessengerEffects } from "../app/effects";
import { useClientState } from "../app/providers";
import { WindowFrame } from "../app/WindowFrame";
import { WindowLayer } from "../app/WindowLayer";
import type { AccountAdapter } from "../core/adapters";
import type { Account } from "../core/native";
import { EmoticonDefs } from "../ui/emoticonArt";
import { useBuddyListMenubar } from "./BuddyListMenubar";
import { AccountSignIn } from "./screens/AccountSignIn";
import { QuitQuestion } from "./QuitQuestion";
import { MessengerSignIn } from "./screens/MessengerSignIn";
import { SessionNotice, useNotRemembered } from "./SessionNotice";
import { StartingScreen } from "./screens/Starting";
import { useSessionEnd } from "./sessionEnd";
import { ToastView } from "./ToastView";
import { UpdateBanner, type UpdateEvents } from "./UpdateBanner";

const loadSignedInList = () => import("./SignedInList");
const SignedInList = lazy(loadSignedInList);

/** The computer's account: null until the first answer, then every change; late answers are dropped. */
export function useAccount(account: Pick<AccountAdapter, "current" | "watch">): Account | null {
  const [current, setCurrent] = useState<Account | null>(null);
  useEffect(() => {
    let live = true;
    account.current().then(
      (answer) => {
        if (live) setCurrent(answer);
      },
      () => {},
    );
    const stop = account.watch((next) => {
      if (live) setCurrent(next);
    });
    return () => {
      live = false;
      stop();
    };
  }, [account]);
  return current;
}

/** What the later parts of the window hang here: the page's effects. */
export interface BuddyListHooks {
  useEffects?: ConnectionOptions["useEffects"];
}

export interface BuddyListRootProps {
  account: AccountAdapter;
  onClose: () => void;
  updates: UpdateEvents;
  unlockAudio?: () => void;
  hooks?: BuddyListHooks;
}

export function BuddyListRoot({ account: adapter, onClose, updates, unlockAudio, hooks = {} }: BuddyListRootProps) {
  const account = useAccount(adapter);
  const { conn, signedIn, ready, onSignedIn, onSigninShown } = useConnection({
    account: adapter,
    unlockAudio,
    useEffects: hooks.useEffects ?? useMessengerEffects,
  });
  const handle = useClientState((state) => state.profile?.handle);
  const endedAt = useSessionEnd((state) => state.endedAt);
  const unsent = useSessionEnd((state) => state.lines);
  const shown = signedIn && ready;
  const [notRemembered, dismissNotRemembered] = useNotRemembered(adapter, account?.signedIn);

  useEffect(() => {
    if (!signedIn) onSigninShown();
  }, [signedIn, onSigninShown]);

  // The list comes on its way as soon as the account is signed in, so it is there when the messenger is.
  const accountSignedIn = account?.signedIn === true;
  useEffect(() => {
    if (accountSignedIn) void loadSignedInList();
  }, [accountSignedIn]);

  // Until the account is known the window shows what its HTML drew before the script.
  let content: ReactNode = <StartingScreen />;
  if (account && !account.signedIn) content = <AccountSignIn account={adapter} server={account.server} ended={endedAt === null ? null : { server: endedAt, lines: unsent }} />;
  else if (account)
    content = shown ? (
      <Suspense fallback={null}>
        <SignedInList />
      </Suspense>
    ) : (
      <MessengerSignIn onSignedIn={onSignedIn} />
    );

  const menubar = useBuddyListMenubar(account?.signedIn === true && shown && conn !== "signed-out");
  return (
    <div className="vm-root">
      <div className="vm-layer">
        <EmoticonDefs />
        <WindowFrame
          z={1}
          active
          appear={false}
          wordmark
          label={handle ? `vorn! Messenger - ${handle}` : "vorn! Messenger"}
          onFocus={() => {}}
          onClose={onClose}
          testId="buddy-list"
          menubar={menubar}
        >
          <UpdateBanner events={updates} />
          {notRemembered && account?.signedIn && <SessionNotice notice={notRemembered} onDismiss={dismissNotRemembered} />}
          {content}
        </WindowFrame>
        <WindowLayer signedIn={signedIn} />
        <ToastView />
        <QuitQuestion />
      </div>
    </div>
  );
}
