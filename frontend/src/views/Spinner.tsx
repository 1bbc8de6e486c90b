// The spinning loader used wherever something is awaited.
import { LoaderCircle } from "lucide-react";

export function Spinner({ size }: { size: number }) {
  return <LoaderCircle className="spin" size={size} aria-hidden="true" />;
}
