// The database path the wizard hands on is always a file: a directory the
// user names gets the default file name inside it, and an empty (or blank)
// entry stays empty so the step cannot be left.
export const DATABASE_FILE_NAME = "vexarin.db";

export function completeDatabasePath(text: string): string {
  if (text.trim() === "") return "";
  if (text.endsWith(".db")) return text;
  return text.endsWith("/") ? text + DATABASE_FILE_NAME : `${text}/${DATABASE_FILE_NAME}`;
}
