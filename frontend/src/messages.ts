// What the page tells the user about a failure: a message in Chinese written for the user, and the
// failure's own text (the backend's `detail`, the platform's error) kept aside for 詳細. Known
// failures get their own message; any other gets the caller's fallback, which names what failed.
import { FIELD_LABELS } from "./cardEdit";
import { failureMessage, fieldProblems } from "./reply";

export interface UserMessage {
  message: string;
  // The failure as its source worded it; "" when it carries no text.
  detail: string;
}

export const NETWORK_MESSAGE = "無法連線到本機後端，請稍後再試";
export const NO_MODEL_MESSAGE = "尚未設定語言模型：請在「設定」填入 API 金鑰或中繼位址";
export const EMBEDDING_MESSAGE = "語意模型目前無法使用";

const NO_MODEL = /ANTHROPIC_API_KEY is missing|CARREL_PROXY_(URL|TOKEN) is missing/;

// Backend texts (matched at their start, or anywhere for a pattern) and what the user reads.
const KNOWN: { match: RegExp; message: string }[] = [
  { match: NO_MODEL, message: NO_MODEL_MESSAGE },
  { match: /^(Import failed: )?Cannot (open|read) PDF: /, message: "無法讀取這個 PDF：檔案可能已損毀或受密碼保護" },
  { match: /^(Import failed: )?Cannot read PDF path/, message: "無法讀取這個檔案：請確認檔案權限" },
  { match: /^(Import failed: )?(This PDF has no text layer|PDF text is empty|PDF text produced no chunks)/, message: "這個 PDF 沒有可讀取的文字" },
  { match: /^(Import failed: )?PDF (text )?is larger than/, message: "這個 PDF 太大，無法匯入" },
  { match: /^(Import failed: )?Reading the PDF's text took longer than/, message: "讀取這個 PDF 的文字太久，已停止" },
  { match: /^Only PDF files are supported\./, message: "只支援 PDF" },
  { match: /^PDF path does not exist\./, message: "找不到這個檔案" },
  { match: /^PDF path is not a file\./, message: "這個路徑不是檔案" },
  { match: /^Reference not found\./, message: "找不到這篇文獻，可能已被刪除" },
  { match: /^The reference's PDF file is missing\./, message: "找不到這篇文獻的 PDF 檔案" },
  { match: /embedding model|model is not supported/i, message: EMBEDDING_MESSAGE },
  { match: /The model (service|request)|The model's answer was cut short/, message: "語言模型服務沒有回應，請稍後再試" },
];

// Whether a failure's text says that no language model is set up (the settings panel helps).
export function needsModelSetup(detail: string): boolean {
  return NO_MODEL.test(detail);
}

// The message for any failure: a request that could not be made at all (fetch's TypeError) is a
// network failure; a known text gets its own message; anything else gets `fallback`.
export function userMessage(error: unknown, fallback: string): UserMessage {
  const detail = failureMessage(error, "");
  if (error instanceof TypeError) return { message: NETWORK_MESSAGE, detail };
  const known = KNOWN.find(({ match }) => match.test(detail));
  return { message: known ? known.message : fallback, detail };
}

// The fields' names as the page labels them.
const FIELD_NAMES: Record<string, string> = {
  ...FIELD_LABELS,
  api_key: "API 金鑰",
  proxy_url: "中繼位址",
  proxy_token: "中繼權杖",
};

// One validation message of the backend about `field`, as the user reads it; a message the page
// does not know stays as it is.
export function fieldMessage(field: string, problem: string): string {
  const name = FIELD_NAMES[field] ?? field;
  if (/^(String should have at least 1 character|Field required)/.test(problem)) return `${name}不可空白`;
  const most = /^(String|List) should have at most (\d+) (characters|items)/.exec(problem);
  if (most) return `${name}最多 ${most[2]} ${most[1] === "String" ? "個字" : "項"}`;
  if (problem.startsWith("Input should be a whole year")) return "年份須為 1 到 9999 的整數，或留空";
  if (problem.startsWith("Input should be a DOI")) return "DOI 格式不正確，應如 10.1000/xyz123";
  if (problem.startsWith("Input should be one line")) return `${name}只能有一行`;
  if (problem.startsWith("Input should be an http:// or https:// address")) return `${name}須以 http:// 或 https:// 開頭`;
  if (problem.startsWith("Input should be one of")) return `${name}不是可選的值`;
  return problem;
}

// A validation failure's messages by field, as the user reads them; empty for other failures.
export function fieldMessages(error: unknown): Record<string, string> {
  return fieldProblems(error, fieldMessage);
}

export const FIELDS_MESSAGE = "有欄位需要修正";

// The message of a failed save of a form: a validation failure points at the fields.
export function saveMessage(error: unknown, fallback: string): UserMessage {
  const fields = Object.keys(fieldMessages(error)).length > 0;
  return fields ? { message: FIELDS_MESSAGE, detail: failureMessage(error, "") } : userMessage(error, fallback);
}
