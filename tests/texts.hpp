#pragma once

// The program's texts byte for byte, written out here apart from the program's own, so that a
// change to any of them shows in the tests. Every test takes them from here, console_test.sh
// too, which reads each definition's string literals (keep each text's literals on the lines
// of its own definition, with no quotation mark inside them).
#include <string>

namespace texts {

inline const std::string kLength = "请输入随机字符串长度（1-1024）: ";
inline const std::string kLengthError = "输入不合法，请输入一个 1 到 1024 之间的整数\n";
inline const std::string kCompositionMenu =
    "\n请选择随机字符串的组成形式:\n1. 数字\n2. 字母\n3. 特殊字符 (如 &, *)\n4. 数字 + 字母\n"
    "5. 数字 + 特殊字符\n6. 字母 + 特殊字符\n7. 数字 + 字母 + 特殊字符\n";
inline const std::string kComposition = "请输入选项 (1-7): ";
inline const std::string kCompositionError = "输入不合法，请输入 1-7 之间的数字\n";
inline const std::string kCaseMenu = "\n请选择大小写:\n1. 大写\n2. 小写\n3. 大小写混合\n";
inline const std::string kCase = "请输入选项 (1-3): ";
inline const std::string kCaseError = "输入不合法，请输入 1-3 之间的数字\n";
inline const std::string kCount = "\n请输入要产生的字符串组数（1-30）: ";
inline const std::string kCountError = "输入不合法，请输入 1 到 30 之间的整数\n";
inline const std::string kOutputMenu = "\n请选择输出方式:\n1. 输出在终端\n2. 存入到本目录的文件\n";
inline const std::string kOutput = "请输入选项 (1-2): ";
inline const std::string kOutputError = "输入不合法，请输入 1 或 2\n";
inline const std::string kFilename = "请输入文件名: ";
inline const std::string kHeading = "\n生成的随机字符串:\n";
inline const std::string kEnded = "\n输入已结束\n";
inline const std::string kSaved = "已成功写入文件: ";
inline const std::string kPath = "文件路径: ";
inline const std::string kFailed = "写入文件失败: ";
// The lines, after a save's outcome, of what it could not clean up or put back.
inline const std::string kOwnFileLeft = "未能删除临时文件: ";
inline const std::string kNotPutBack = "未能恢复原文件: ";
inline const std::string kOldBytesIn = "，原内容保存在: ";
inline const std::string kNewStringsLeft = "未能撤销写入，文件中是新的字符串: ";
inline const std::string kMayComeBack = "目录未能刷新到存储设备，断电后可能重新出现: ";
// Windows, in a console of the program's own: the wait at the end of a run.
inline const std::string kPressAnyKey = "\n按任意键退出...";

// Every question of a run that is answered right the first time, up to the output prompt.
inline const std::string kQuestions =
    kLength + kCompositionMenu + kComposition + kCaseMenu + kCase + kCount + kOutputMenu + kOutput;
// And the file name's prompt of a run that saves.
inline const std::string kToFile = kQuestions + kFilename;

// The report of a save of `name` that succeeded, with the folder as the program names it.
inline std::string saved(const std::string& name, const std::string& folder) {
  return kSaved + name + "\n" + kPath + folder + "\\" + name + "\n";
}
// The report of a save of `name` that failed at `step` ("open", "write" or "close") with the
// system's `message`.
inline std::string failed(const std::string& step, const std::string& name,
                          const std::string& message) {
  return kFailed + step + " " + name + ": " + message + "\n";
}

}  // namespace texts
