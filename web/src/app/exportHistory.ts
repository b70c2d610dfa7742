export async function exportChatHistory(): Promise<void> { throw new Error("Export is not available yet."); }
