// A short demonstration of the dialect without tables.
var name, i;
name = 'Мастерская';
? 'Привет, ' + name + '!';
i = 1;
while (i <= 3) {
  ? char(i) + '. ' + cmonth(i);
  i = i + 1;
}
? 'Сегодня ' + cdow(dow($13-12-2026)) + ', ' + char($13-12-2026);
