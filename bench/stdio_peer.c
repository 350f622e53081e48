/* The stdio peer of the benchmark: the same dialogue as the program, written the way a C
   programmer would, with printf and scanf over the C library's buffered streams. */
#include <stdio.h>

static void skip_line(void) {
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
  }
}

int main(void) {
  int n = 0, d = 0;
  printf("Inserisci dividendo:  \r\n");
  if (scanf("%d", &n) != 1) return 106;
  skip_line();
  printf("Inserisci divisore:  \r\n");
  if (scanf("%d", &d) != 1) return 106;
  skip_line();
  printf("Il quoziente della divisione e':  %d ed il resto e':  %d\r\n", n / d, n % d);
  skip_line();
  return 0;
}
