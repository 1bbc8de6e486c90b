// A message written for the user, with the failure's own words under 詳細 when it has any.
import type { UserMessage } from "../messages";

export function MessageText({ message, detail }: UserMessage) {
  return (
    <span className="message-text">
      <span>{message}</span>
      {detail !== "" && detail !== message && (
        <details className="message-detail">
          <summary>詳細</summary>
          <span className="message-detail-text">{detail}</span>
        </details>
      )}
    </span>
  );
}
