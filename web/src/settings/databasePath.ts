// The database path proposed for a file chosen in the picker: the file's name
// under ./data/, whatever folder it was chosen from.
export function databasePathFor(fileName: string): string {
  const name = fileName.split(/[\\/]/).pop() ?? "";
  return `./data/${name}`;
}
