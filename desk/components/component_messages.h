#pragma once
// The component messages: one list, identifier and Russian text, so an
// identifier and its text cannot drift apart. Texts are UTF-8; "\r" in them is
// the line break of the message boxes. "%s" and "%d" take arguments in order
// (formatText).

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace nx::desk {

// clang-format off
#define NX_COMPONENT_MESSAGES(X) \
  X(_erNoError, "") \
  X(_erNotImplemented, "\"%s\" не реализовано") \
  X(_erUserBreak, "Операция прервана пользователем") \
  X(_erBadIniRec, "Неправильно заданы параметры подключения") \
  X(_erBadLogin, "Неверная комбинация имени и пароля") \
  X(_erUnknownConnectErr, "Ошибка подключения [%d]\rОбратитесь к администратору БД") \
  X(_erCycledReference, "Ошибка: циклическая ссылка") \
  X(_erDataSetNotActive, "\"%s\": DataSet должен быть активным") \
  X(_erNotDataBase, "\"%s\": Не указан DataBase") \
  X(_erBaseNotActive, "\"%s\": NxDataBase должен быть активным") \
  X(_erFieldNotFound, "\"%s\": Поле не найдено: %s") \
  X(_erAlreadyEdit, "DataSet \"%s\" уже в режиме \"edit\"") \
  X(_erNotInEditMode, "DataSet \"%s\" не в режиме \"edit\"") \
  X(_erNotInBrowseMode, "DataSet \"%s\" не в режиме \"Browse\"") \
  X(_erDataSetIsActive, " \"%s\": Операция невозможна над неактивным DataSet") \
  X(_erDataBaseIsActive, " \"%s\": Операция невозможна над активным DataBase") \
  X(_erStructChange, "Изменена структура таблицы: элемент \"%s\" не найден") \
  X(_erNoHaveResults, "Нельзя прочесть элемент результата: в курсоре не Select") \
  X(_erEmptyScript, "\"%s\" не может быть открыт: не назначено Sql выражение") \
  X(_erMustBeActive, "Компонента \"%s\" должна быть активной") \
  X(_erBadAlias, "Неизвесный alias: \"%s\"") \
  X(_erNotMainAlias, "%s: не указан MainAlias") \
  X(_erAlreadyDeleted, "%s: Запись была удалена другим пользователем") \
  X(_erRetCode, "%s.%s вернул ошибку: retcode = [%d]") \
  X(_erModifyResult, "%s: Ошибка модификации результата. Обратитесь к разработчику.") \
  X(_erSqlNoRetCode, "%s.%s\r\rNO RETCODE(LONG)!\r\rОбратитесь к разработчику") \
  X(_erSqlBadRetCode, "%s.%s\r\r RETCODE > 0!\r\rОбратитесь к разработчику") \
  X(_erNoForUpdate, "%s.EditCursor: запрос должен быть For Update") \
  X(_erRecordLocked, "%s: запись захвачена другим пользователем") \
  X(_erLockedTwise, "%s: повторный захват записи") \
  X(_erSqlUpdateNotSelected, "%s\rНе выполнен SELECT в модификационном SQL") \
  X(_erDiffAliasesSqlUpdate, "%s\rРазличные Aliases в модификационном и основном SELECT-ах") \
  X(_erSqlBadResultSelect, "%s.%s\r\r Таблица(ы) изменена(ы), результат - нет\r\rОбратитесь к разработчику") \
  X(_erParamIsNull, "%s\r\rПараметру \"%s\" не назначено значение") \
  X(_erOrderFieldNotFound, "%s\r\rПоле \"%s\" не найдено\rПересортировка невозможна") \
  X(_erNotOrderingField, "%s\r\rПо полю \"%s\" сортировать нельзя") \
  X(_erEmptyOrderFieldName, "%s\r\rНе указано имя поля для сортировки") \
  X(_erNoParamField, "%s: Для параметра \"%s\" не найдено соответствующее поле") \
  X(_erRecLenZero, "Длина записи нулевая. Поиск невозможен") \
  X(_erNoRecords, "\"%s\": нет текущей записи") \
  X(_erNoSelect, "В курсоре не SELECT") \
  X(_erDifferentTypeRes, "\"%s\" & \"%s\" имеют разный тип результатов в курсорах") \
  X(_erDifferentDataBases, "\"%s\" & \"%s\" относятся к различным базам данных (Data bases)") \
  X(_erNoMacrosList, "\"%s:\" Не найден макрос \"%s\" или не назначен MacrosList") \
  X(_erReceiveFile, "\"%s.Download()\": Ошибка приема файла") \
  X(_erSendFile, "\"%s.Upload()\": Ошибка прередачи файла") \
  X(_erSendBadSrc, "\"%s.Upload()\": файл \"%s\" отсутствует") \
  X(_erBigSendPortion, "\"%s.Upload()\": пересылка возможна порциями не более %d Kбайт") \
  X(_erMustSelectRecno, "\"%s.MakeMarkedCursor()\": нет поля \"recno\".\rОперация невозможна") \
  X(_erNoAliasForMarked, "\"%s.MakeMarkedCursor()\": не указан алиас") \
  X(_erUnknownAliasForMarked, "\"%s.MakeMarkedCursor()\": неизвесный алиас: \"%s\"") \
  X(_erMemory, "\"%s.%s\": Мало памяти")
// clang-format on

enum ComponentMessage {
#define NX_MESSAGE_ENUM(id, text) id,
  NX_COMPONENT_MESSAGES(NX_MESSAGE_ENUM)
#undef NX_MESSAGE_ENUM
  kComponentMessageCount
};

// The text of |id| (empty for an identifier outside the list).
QString componentMessage(ComponentMessage id);

// Applies |format| to |args| the way the component texts expect: "%s" takes
// the next argument as text, "%d" as a whole number, "%%" is a percent sign.
// A directive without an argument left gives nothing; any other "%" is copied.
QString formatText(const QString& format, const QVariantList& args);

// The text of a date-time field value beyond the last date the engine keeps.
inline constexpr const char kDateTooLateFormat[] = "Дата не может быть больше %s";
inline constexpr const char kLastDateText[] = "04 июня 2079 г.";

}  // namespace nx::desk
