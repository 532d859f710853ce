@-- The sample application of lodka. mkcontrol turns this text into control.0 and
@-- offset.0 (make run rebuilds them): "@N" starts label N, the lines after it are the
@-- label's parameter lines. The setup table Setup.DBF and the tables it names (kontr,
@-- tovar) were made by tools/mkdemo.
@--
@-- Label 1: the first step, procedure n10 (statement script) at label 2.
@1
n10002
@-- Label 2: a script whose step returns at level 1, so the program ends after it.
@2
0      Сценарий приветствия
CLALERT({"Добро пожаловать в lodka!", "", "Это демонстрационное приложение.", "Esc или Enter - выход."}, {" Выход "}, {13, 2, 77}, , , , , , , , , .T.)
