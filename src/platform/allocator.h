#pragma once

// Sets how the C heap serves large blocks. Called once, early in main.
//
// Decoded pictures are large (a 1080p picture in I420 is 3 MB) and the engine makes and drops pools
// of them per player: at every file change, and for the second player that segment looping keeps.
// glibc's default raises its mmap threshold after the first such block is freed, so from then on
// pictures come from the heap arenas, where a freed pool stays resident as long as any small block
// above it lives, and every engine thread gets an arena of its own. With a fixed threshold every
// block of 256 KiB and more is mapped on its own and returned to the kernel when freed, and fewer
// arenas hold the small blocks.
void tuneHeapForPictures();

// Hands the free pages of every heap arena back to the kernel. For the end of a long burst of
// work on a worker thread (a prebuild pass decodes hundreds of pictures with its own decoder),
// and for the moment a file's engine players are gone: their freed small blocks would otherwise
// stay resident in the arenas of the threads that made them.
void releaseFreeHeap();
