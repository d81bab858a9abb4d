#pragma once
// The texts a cut reports when it fails (shown to the user as they are).
namespace exporttext {
inline constexpr char kNoEngine[] = "재생 엔진을 사용할 수 없습니다.";
inline constexpr char kCannotOpen[] = "원본 파일을 열 수 없습니다.";
inline constexpr char kCannotStart[] = "잘라 저장을 시작할 수 없습니다.";
inline constexpr char kEngineFailed[] = "이 파일은 잘라 저장하지 못했습니다.";
inline constexpr char kCannotJoin[] = "구간을 합칠 수 없습니다.";
inline constexpr char kFormatUnsupported[] = "이 파일 형식은 잘라 저장할 수 없습니다.";
inline constexpr char kCodecUnsupported[] = "이 파일의 코덱은 그대로 잘라 저장할 수 없습니다.";
inline constexpr char kExportFailed[] = "잘라 저장하지 못했습니다.";
}  // namespace exporttext

// The exact cut falling back to the plain one: the reason follows the dot.
namespace exporttext {
inline constexpr char kExactFallback[] = "정확히 자를 수 없어 키프레임에서 잘라 저장합니다 · %1";
inline constexpr char kExactUnreadable[] = "원본의 영상을 읽을 수 없습니다";
}  // namespace exporttext
