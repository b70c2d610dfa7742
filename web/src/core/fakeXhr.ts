// A stand-in for XMLHttpRequest in tests: each read ends as `answer` says for its URL.

export type XhrEnding = "load" | "error" | "abort";

export interface XhrOutcome {
  status?: number;
  response?: ArrayBuffer | null;
  ending?: XhrEnding;
}

/** The class to hand to `xhrBytes` (or to put in place of the global), and the URLs it was opened with. */
export function fakeXhr(answer: (url: string) => XhrOutcome | Promise<XhrOutcome>) {
  const opened: string[] = [];
  class FakeXhr {
    status = 0;
    response: ArrayBuffer | null = null;
    responseType = "";
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    private url = "";
    open(_method: string, url: string) {
      this.url = url;
      opened.push(url);
    }
    send() {
      void Promise.resolve(answer(this.url)).then((outcome) => {
        this.status = outcome.status ?? 0;
        this.response = outcome.response ?? null;
        const ending = outcome.ending ?? "load";
        if (ending === "error") this.onerror?.();
        else if (ending === "abort") this.onabort?.();
        else this.onload?.();
      });
    }
  }
  return { Xhr: FakeXhr as unknown as new () => XMLHttpRequest, opened };
}
