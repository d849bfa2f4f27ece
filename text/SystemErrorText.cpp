/*
 * Turns an errno value into one line of text by looking it up in a fixed switch and joining the
 * result with what strerror says. The lookup signals an unlisted code with a null pointer, which
 * the public function must test before building the string.
 */
#include "text/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace tilora::text {
namespace {

// Gives string literals, so the caller frees nothing. Case values must differ: adding a name that
// is an alias of a listed one, as EWOULDBLOCK is of EAGAIN on Linux, stops compilation.
const char* RussianWords(int error) {
  switch (error) {
    case ENOENT: return "нет такого файла или папки";
    case EACCES: return "нет доступа";
    case EPERM: return "действие не разрешено";
    case ENOSPC: return "нет места на диске";
#ifdef EDQUOT
    // Guarded because not every C library defines this macro.
    case EDQUOT: return "превышена дисковая квота";
#endif
    case EROFS: return "диск только для чтения";
    case EIO: return "ошибка ввода-вывода";
    case EBUSY: return "устройство занято";
    case ENODEV: return "нет такого устройства";
    case ENXIO: return "устройство не отвечает";
    case EISDIR: return "это папка, а не файл";
    case ENOTDIR: return "в пути не папка";
    case EEXIST: return "уже существует";
    case EMFILE: return "открыто слишком много файлов";
    case ENFILE: return "в системе открыто слишком много файлов";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EFBIG: return "файл слишком велик";
    case ENOMEM: return "не хватает памяти";
    case EAGAIN: return "временно недоступно";
    case EINVAL: return "недопустимый аргумент";
    case EPIPE: return "другая сторона закрыла канал";
    case ENOTTY: return "устройство не того вида";
#ifdef ELOOP
    case ELOOP: return "слишком много символических ссылок";
#endif
#ifdef ETIMEDOUT
    case ETIMEDOUT: return "время ожидания истекло";
#endif
#ifdef ECONNREFUSED
    case ECONNREFUSED: return "в соединении отказано";
#endif
#ifdef ECONNRESET
    case ECONNRESET: return "соединение разорвано";
#endif
#ifdef EADDRINUSE
    case EADDRINUSE: return "адрес уже занят";
#endif
#ifdef ENETUNREACH
    case ENETUNREACH: return "сеть недоступна";
#endif
#ifdef EHOSTUNREACH
    case EHOSTUNREACH: return "узел недоступен";
#endif
    default: return nullptr;
  }
}

}  // namespace

std::string SystemErrorText(int error) {
  // Copied at once, since a later strerror call may overwrite its buffer.
  const std::string system = std::strerror(error);
  const char* words = RussianWords(error);
  // ENOENT, for example, gives "нет такого файла или папки (No such file or directory)" in the C
  // locale.
  return words ? std::string(words) + " (" + system + ")" : system;
}

}  // namespace tilora::text
