/* Stands in for tilora.exe in the Wine check of autostart: writes the folder it
   was started in to started-in.txt in that same folder. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  char folder[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, folder);
  FILE* out = fopen("started-in.txt", "w");
  if (out == NULL || length == 0) return 1;
  fprintf(out, "%s\n", folder);
  return fclose(out) == 0 ? 0 : 1;
}
