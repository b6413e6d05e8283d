/*
 * Copies Wine's 32-bit preloader with its first loadable segment moved next to the others.
 *
 * That segment holds only the ELF headers and a note, at 0x08048000, while the code sits near
 * 0x7d400000. qemu-user reserves the whole span of an image it loads, so the span between them
 * (about 1.9 GB) would be lost to the 32-bit process, which then has too little room for its own
 * libraries. Moved to the page below the next segment, the headers cost nothing. Only program
 * header addresses change (the loadable segment and a note inside it), not a byte of code.
 *
 *   usage: preloader-span IN OUT
 */
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void fail(const char* what) {
  fprintf(stderr, "preloader-span: %s\n", what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: preloader-span IN OUT");
  FILE* in = fopen(argv[1], "rb");
  if (!in) fail("cannot open the input");
  static unsigned char image[1 << 20];
  const size_t size = fread(image, 1, sizeof image, in);
  fclose(in);
  if (size < sizeof(Elf32_Ehdr) || size == sizeof image) fail("not a small ELF file");

  Elf32_Ehdr eh;
  memcpy(&eh, image, sizeof eh);
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
      eh.e_machine != EM_386 || eh.e_phentsize != sizeof(Elf32_Phdr) ||
      eh.e_phoff + (size_t)eh.e_phnum * sizeof(Elf32_Phdr) > size)
    fail("not an i386 ELF executable");
  Elf32_Phdr* ph = (Elf32_Phdr*)(image + eh.e_phoff);

  int first = -1, second = -1;
  for (int i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    if (first < 0)
      first = i;
    else if (second < 0)
      second = i;
  }
  if (first < 0 || second < 0) fail("fewer than two loadable segments");
  const Elf32_Word page = 0x1000;
  const Elf32_Addr end = (ph[first].p_vaddr + ph[first].p_memsz + page - 1) & ~(page - 1);
  const Elf32_Addr target =
      (ph[second].p_vaddr & ~(page - 1)) - (end - (ph[first].p_vaddr & ~(page - 1)));
  if (target <= ph[first].p_vaddr) fail("the segments are already next to each other");
  const Elf32_Addr delta = target - (ph[first].p_vaddr & ~(page - 1));

  const Elf32_Addr lo = ph[first].p_vaddr, hi = ph[first].p_vaddr + ph[first].p_memsz;
  for (int i = 0; i < eh.e_phnum; ++i) {
    const int inside = ph[i].p_vaddr >= lo && ph[i].p_vaddr + ph[i].p_memsz <= hi &&
                       (i == first || ph[i].p_type == PT_NOTE || ph[i].p_type == PT_PHDR);
    if (!inside) continue;
    ph[i].p_vaddr += delta;
    ph[i].p_paddr += delta;
  }

  FILE* out = fopen(argv[2], "wb");
  if (!out || fwrite(image, 1, size, out) != size || fclose(out) != 0)
    fail("cannot write the output");
  return 0;
}
