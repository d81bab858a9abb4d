#pragma once

// The commands the main window's controls send without an argument; the controller carries
// them out (the window changes no playback state itself).
enum class WindowCommand {
  OpenFiles,
  Download,
  Info,
  Activity,  // the user moved the pointer over the stage
  Toggle,
  ToggleAuto,
  SeekSlider,  // the timeline was dragged or clicked
  Previous,
  Back10,
  Forward10,
  Next,
  Mute,
  ChangeVolume,  // the volume slider moved
  CycleSpeed,
  SubtitlesMenu,
  AudioMenu,
  LoopMenu,
  Subtitle,
  Snapshot,
  MarkA,
  MarkB,
  ExportSegments,         // the cut items and the cut button
  ExportSegmentsExactly,  // the exact cut items (Ctrl+Shift+E)
  CopySegments,           // the segment list as text (Ctrl+Shift+C / Ctrl+Shift+V)
  PasteSegments,
  Help,
  Close,  // the window is closing
};
