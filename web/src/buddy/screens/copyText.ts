// Copying a text the screen shows, for the user to paste elsewhere.

/**
 * Puts the text on the clipboard; where the page may not write it, selects what `element` shows (a text
 * field's value, or the element's text) and copies the selection as the user would. Answers whether it
 * was copied.
 */
export async function copyText(text: string, element: HTMLElement | null): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    if (!element) return false;
    if (element instanceof HTMLTextAreaElement || element instanceof HTMLInputElement) element.select();
    else {
      const selection = document.getSelection();
      if (!selection) return false;
      const range = document.createRange();
      range.selectNodeContents(element);
      selection.removeAllRanges();
      selection.addRange(range);
    }
    try {
      return document.execCommand("copy");
    } catch {
      return false;
    }
  }
}
