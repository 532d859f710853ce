@-- The sample application of lodka. mkcontrol turns this text into control.0 and
@-- offset.0 (make run rebuilds them): "@N" starts label N, the lines after it are the
@-- label's parameter lines. The setup table Setup.DBF with its index and the tables it names
@-- (kontr with its index, tovar, klienty with its index) were made by tools/mkdemo.
@--
@-- Label 1: the first step, the menu bar of label 2.
@1
i00002
@-- Label 2: the menu bar on row 0. Line 1: Esc on the bar returns from level 1, which ends
@-- the program. Line 2: bar row 0, pull-downs from row 2, down to row 22 at most, single
@-- frame, shadow, no filter. Line 3: the colours (COLR indexes). The "*" lines paint the
@-- bar's row and the background each time the menu is entered, and make F1 the help of the
@-- place (application DM, the help table in help\). Then the bar items: each
@-- pull-down item calls a step, after which the menu opens again on the same item.
@2
0;i00;002
0;2;-2;1;1;
4;3;17;4;31;48
*;DISPBOX(0, 0, 0, MAXCOL(), REPLICATE(' ', 9), 'BG+/B')
*;DISPBOX(1, 0, MAXROW(), MAXCOL(), REPLICATE(CHR(176), 9), 'B/N')
*;__MVPUBLIC('AKPRIL'), __MVPUBLIC('HLPPATH'), AKPRIL := {'DM'}, HLPPATH := 'help\', SETKEY(28, {|| HELPER()})
#;' Клиенты ';2;4
2;f00;010;' Все клиенты              '
2;f00;012;' Клиенты с кодами 100-199 '
#;' Справка ';14;16
2;f00;020;' О программе '
#;' Выход ';26;0;i00;002
#;' Отчёт ';38;40
2;f00;030;' Список клиентов '
@-- Label 10: f00 opens the client table by its logical name (klienty, with its index) in
@-- area 1 and goes on to the browse of label 11.
@10
1n11011
01klienty/klienty
@-- Label 11: the browse of all clients, rows 1-23, double frame, shadow off, refresh every
@-- 10 seconds, a scroll bar of 6 positions under it, the screen restored at the end. The code column is frozen (mark "1"),
@-- P_U is hidden (width 0), the last column writes the amount in words; the hint bar names
@-- F10. Esc (or F10) returns to the menu. Colours: window, -, headings, highlighted cell, cell.
@11
0;n11;11;1;0;23;79;1;0;2;0;0;10;0;6;1
0
17;4;31;4;17
F;Код;KOD;;;;;;;1
F;Клиент;FAM
F;Город;GOROD
F;Сумма;SUMMA
F;Дата;DATA
F;;P_U;;;0
M;Сумма прописью;PEREVOD(SUMMA);;60
N;0Выход
@-- Label 12: the same table for the browse of label 13.
@12
1n11013
01klienty/klienty
@-- Label 13: clients 100-199 only: the scope starts at key 100 ("B"), ends before 200 ("E"),
@-- and holds while the code is from 100 to 199 ("I"; the browse starts at the "B" key when the
@-- current record is outside). Rows 3-20, single frame, shadow, no timed refresh, a scroll
@-- bar of 4 positions; the code column frozen, P_U hidden, the amount also in words.
@13
0;n11;13;3;10;20;69;1;1;1;0;0;0;0;4;1
0
17;4;31;4;17
F;Код;KOD;;;;;;;1
F;Клиент;FAM
F;Сумма;SUMMA
F;;P_U;;;0
M;Прописью;PEREVOD(SUMMA);;60
B;100
E;200
I;KOD >= 100 .AND. KOD < 200
@-- Label 20: f00 opens the tables by their logical names through the setup table: klient
@-- (the setup row names the file kontr) with the index kontr in area 1, tovar in area 2,
@-- each in the mode its row gives; then it goes to label 21.
@20
1n10021
01klient/kontr
02tovar
@-- Label 21: the greeting; its step returns to the menu.
@21
0      Сценарий приветствия
cTables := "Контрагентов: " + LTRIM(STR(KONTR->(LASTREC()))) + ", товаров: " + LTRIM(STR(TOVAR->(LASTREC()))) + "."
CLALERT({"Добро пожаловать в lodka!", "", "Это демонстрационное приложение.", cTables, "Esc или Enter - в меню."}, {" Выход "}, {13, 2, 77}, , , , , , , , , .T.)
@-- Label 30: f00 opens the client table with its index in area 1 and goes on to the report
@-- of label 31.
@30
1i02031
01klienty/klienty
@-- Label 31: the report of all clients into klienty.out: a header, one line per client
@-- (code, name, city, amount) and the total of the amounts (format 01); then the print
@-- viewer of label 32.
@31
1i20032

01  00000 0
x01999999999.99
h01000  Список клиентов
p01000  &STR(KOD,5)
p01007  &FAM
p01032  &GOROD
s0105001&SUMMA
f01000  &"Итого:"+SPACE(44)+TRANSFORM(SMS[1],"999999999.99")
Печатать одного клиента?
Код:
Fklienty.out
@-- Label 32: the print viewer over the report in view mode, rows 1-22 and columns 2-77; the
@-- file is deleted when the viewer is left, and the step returns to the menu.
@32
0i2003200
010222770331
Список клиентов
