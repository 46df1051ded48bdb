<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="ru_RU">
<context>
    <name>ExplorerWindow</name>
    <message>
        <location filename="../ExplorerWindow.cpp" line="75" />
        <location filename="../ExplorerWindow.cpp" line="474" />
        <source>Sarnovel Explorer</source>
        <translation>Sarnovel Explorer</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="89" />
        <source>Train</source>
        <translation>Обучить</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="92" />
        <source>Cancel</source>
        <translation>Отменить</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="119" />
        <source>Repor&amp;t</source>
        <translation>О&amp;тчёт</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="204" />
        <source>&amp;Train</source>
        <translation>&amp;Обучить</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="91" />
        <source>Train a map with these settings and show its planes (Ctrl+R)</source>
        <translation>Обучить карту с этими настройками и показать её плоскости (Ctrl+R)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="94" />
        <source>Stop the training after its current step; the map shown stays as it was (Esc)</source>
        <translation>Остановить обучение после текущего шага; показанная карта остаётся прежней (Esc)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="103" />
        <source>No training yet</source>
        <translation>Обучения ещё не было</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="114" />
        <source>&amp;Planes</source>
        <translation>&amp;Плоскости</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="118" />
        <source>The settings and the fit of the trained map appear here.</source>
        <translation>Здесь появятся настройки и качество обученной карты.</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="127" />
        <source>Open a database to begin (Ctrl+O)</source>
        <translation>Откройте базу данных, чтобы начать (Ctrl+O)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="135" />
        <source>Epoch %1 of %2, correction %3</source>
        <translation>Эпоха %1 из %2, коррекция %3</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="155" />
        <source>Trained</source>
        <translation>Обучено</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="161" />
        <location filename="../ExplorerWindow.cpp" line="162" />
        <source>Training cancelled</source>
        <translation>Обучение отменено</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="188" />
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="189" />
        <source>&amp;Open database...</source>
        <translation>&amp;Открыть базу данных...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="191" />
        <source>&amp;Recent</source>
        <translation>&amp;Недавние</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="192" />
        <source>Open &amp;alias...</source>
        <translation>Открыть &amp;псевдоним...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="195" />
        <source>Open &amp;model...</source>
        <translation>Открыть &amp;модель...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="197" />
        <source>&amp;Save model...</source>
        <translation>&amp;Сохранить модель...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="200" />
        <source>&amp;Quit</source>
        <translation>&amp;Выход</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="203" />
        <source>&amp;Map</source>
        <translation>&amp;Карта</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="206" />
        <source>&amp;Cancel training</source>
        <translation>О&amp;тменить обучение</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="208" />
        <source>&amp;Automatic choices</source>
        <translation>&amp;Автоматический выбор</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="212" />
        <source>&amp;Assignments (CSV)...</source>
        <translation>&amp;Назначения (CSV)...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="214" />
        <source>Write &amp;table...</source>
        <translation>Записать &amp;таблицу...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="216" />
        <source>&amp;Figures...</source>
        <translation>&amp;Рисунки...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="218" />
        <source>&amp;HTML page...</source>
        <translation>&amp;HTML-страница...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="230" />
        <source>Source</source>
        <translation>Источник</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="232" />
        <source>No database open</source>
        <translation>База данных не открыта</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="241" />
        <source>every column of this table (the name is quoted, never read as SQL)</source>
        <translation>все столбцы этой таблицы (имя берётся в кавычки и никогда не читается как SQL)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="247" />
        <source>Or a &amp;query:</source>
        <translation>Или &amp;запрос:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="251" />
        <source>SELECT ... FROM ...</source>
        <translation>SELECT ... FROM ...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="252" />
        <source>the records of this SQL statement (one SELECT)</source>
        <translation>записи этого SQL-запроса (один SELECT)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="257" />
        <source>R&amp;un query</source>
        <translation>В&amp;ыполнить запрос</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="259" />
        <source>Read the records of the query above</source>
        <translation>Прочитать записи запроса выше</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="264" />
        <source>Field</source>
        <translation>Поле</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="264" />
        <source>Type</source>
        <translation>Тип</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="264" />
        <source>NULLs</source>
        <translation>NULL</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="264" />
        <source>Min</source>
        <translation>Мин.</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="264" />
        <source>Max</source>
        <translation>Макс.</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="269" />
        <source>Tick the numeric fields to train on: one component of the map each</source>
        <translation>Отметьте числовые поля для обучения: каждое — одна компонента карты</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="274" />
        <source>&amp;Key:</source>
        <translation>К&amp;люч:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="277" />
        <source>the field that names a record in the report, assignments and cell listing</source>
        <translation>поле, которое называет запись в отчёте, назначениях и списке ячейки</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="297" />
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="323" />
        <source>neurons per row (1..200)</source>
        <translation>нейронов в строке (1..200)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="324" />
        <source>rows of neurons (1..200)</source>
        <translation>строк нейронов (1..200)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="327" />
        <source>neurons per row and rows of neurons (1..200 each); the automatic choice is about 5 x sqrt(records) neurons, sides as the data's two main directions</source>
        <translation>нейронов в строке и строк нейронов (1..200 каждое); автоматический выбор — около 5 x sqrt(записей) нейронов, стороны по двум главным направлениям данных</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="332" />
        <source>rectangular</source>
        <translation>прямоугольная</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="333" />
        <source>hexagonal</source>
        <translation>шестиугольная</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="334" />
        <source>&amp;Grid:</source>
        <translation>&amp;Сетка:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="334" />
        <source>rectangular grid, or hexagonal with odd rows shifted half a cell</source>
        <translation>прямоугольная сетка или шестиугольная, где нечётные строки сдвинуты на полъячейки</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="337" />
        <source>random</source>
        <translation>случайные</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="338" />
        <source>samples</source>
        <translation>записи</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="339" />
        <source>pca</source>
        <translation>главные компоненты</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="340" />
        <source>&amp;Initial weights:</source>
        <translation>&amp;Начальные веса:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="341" />
        <source>initial weights: small random numbers, drawn records, or spread along the two main directions</source>
        <translation>начальные веса: малые случайные числа, выбранные записи или разнесённые вдоль двух главных направлений</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="344" />
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="345" />
        <source>z-score</source>
        <translation>z-оценка</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="346" />
        <source>range 0..1</source>
        <translation>диапазон 0..1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="347" />
        <source>Sca&amp;ling:</source>
        <translation>&amp;Масштаб:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="348" />
        <source>train and map on each input field's z-score or its min-max to 0..1, over the records used</source>
        <translation>обучать и отображать по z-оценке каждого входного поля или по его мин.-макс. в 0..1, по используемым записям</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="351" />
        <source>read as 0</source>
        <translation>читать как 0</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="352" />
        <source>leave the record out</source>
        <translation>пропустить запись</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="353" />
        <source>refuse the run</source>
        <translation>отказаться от запуска</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="354" />
        <source>&amp;NULLs:</source>
        <translation>&amp;NULL:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="355" />
        <source>a NULL input value: read as 0 with a warning, leave the record out, or refuse the run</source>
        <translation>входное значение NULL: читать как 0 с предупреждением, пропустить запись или отказаться от запуска</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="358" />
        <source>linear</source>
        <translation>линейный</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="359" />
        <source>backprop</source>
        <translation>обратно пропорциональный</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="360" />
        <source>Sc&amp;hedule:</source>
        <translation>&amp;График:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="361" />
        <source>rate falls linearly, or in proportion to 1 / (neurons + epoch)</source>
        <translation>скорость падает линейно или пропорционально 1 / (нейроны + эпоха)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="372" />
        <source>learning rate at the first epoch and its floor (each 0..1)</source>
        <translation>скорость обучения на первой эпохе и её нижняя граница (каждая 0..1)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="389" />
        <source>neighbourhood radius in grid steps, first and last (negative: no correction)</source>
        <translation>радиус окрестности в шагах сетки, первый и последний (отрицательный: без коррекции)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="392" />
        <source>Ra&amp;dius:</source>
        <translation>Ра&amp;диус:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="399" />
        <source>&amp;Epochs:</source>
        <translation>&amp;Эпохи:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="400" />
        <source>epochs in all; an epoch is one record drawn at random and the map moved towards it</source>
        <translation>всего эпох; эпоха — одна случайно выбранная запись, к которой сдвигается карта</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="403" />
        <source>epochs over which rate and radius go from their first to their last value</source>
        <translation>эпохи, за которые скорость и радиус проходят от первого значения до последнего</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="408" />
        <source>auto</source>
        <translation>авто</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="410" />
        <source>clusters of neurons (1 up to the number of neurons; auto: 2..20 by Davies-Bouldin)</source>
        <translation>кластеры нейронов (от 1 до числа нейронов; авто: 2..20 по Дэвису–Болдину)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="414" />
        <source>c-means runs over the neurons (1..1000), each in its own order, the lowest objective kept</source>
        <translation>прогоны c-средних по нейронам (1..1000), каждый в своём порядке; остаётся прогон с наименьшей целевой функцией</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="419" />
        <source>the random generator's seed (0..4294967295): the same seed gives the same map</source>
        <translation>зерно генератора случайных чисел (0..4294967295): одно и то же зерно даёт одну и ту же карту</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="211" />
        <source>E&amp;xport</source>
        <translation>&amp;Экспорт</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="238" />
        <source>Ta&amp;ble:</source>
        <translation>Та&amp;блица:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="325" />
        <source>Si&amp;ze:</source>
        <translation>Ра&amp;змер:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="375" />
        <source>R&amp;ate:</source>
        <translation>С&amp;корость:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="403" />
        <source>Train ep&amp;och:</source>
        <translation>Эпоха о&amp;бучения:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="409" />
        <source>&amp;Clusters:</source>
        <translation>Кл&amp;астеры:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="413" />
        <source>&amp;Restarts:</source>
        <translation>&amp;Перезапуски:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="418" />
        <source>&amp;Seed:</source>
        <translation>&amp;Зерно:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="422" />
        <source>Automatic choices</source>
        <translation>Автоматический выбор</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="424" />
        <source>choose from the data: the map size, pca start, z-scores, records with NULLs left out, clusters by Davies-Bouldin with 10 restarts and a radius from half the map's larger side to 1</source>
        <translation>выбрать по данным: размер карты, начало по главным компонентам, z-оценки, без записей с NULL, кластеры по Дэвису–Болдину с 10 перезапусками и радиус от половины большей стороны карты до 1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="488" />
        <source>Database file '%1' does not exist</source>
        <translation>Файл базы данных «%1» не существует</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="498" />
        <source>Cannot read the database '%1': %2</source>
        <translation>Не удаётся прочитать базу данных «%1»: %2</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="507" />
        <source>Database %1</source>
        <translation>База данных %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="513" />
        <source>Pick a table or type a query</source>
        <translation>Выберите таблицу или введите запрос</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="532" />
        <source>Database alias %1</source>
        <translation>Псевдоним базы данных %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="574" />
        <source>Type a SELECT statement first</source>
        <translation>Сначала введите запрос SELECT</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="587" />
        <source>Open a database first</source>
        <translation>Сначала откройте базу данных</translation>
    </message>
    <message numerus="yes">
        <location filename="../ExplorerWindow.cpp" line="603" />
        <source>%n record(s); tick the fields to train on</source>
        <translation><numerusform>%n запись; отметьте поля для обучения</numerusform><numerusform>%n записи; отметьте поля для обучения</numerusform><numerusform>%n записей; отметьте поля для обучения</numerusform></translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="640" />
        <source>Not a numeric field: the map cannot train on it</source>
        <translation>Не числовое поле: карта не может на нём обучаться</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="660" />
        <source>%1 (unique)</source>
        <translation>%1 (уникальное)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="662" />
        <location filename="../ExplorerWindow.cpp" line="924" />
        <source>(none)</source>
        <translation>(нет)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="723" />
        <source>Field %1 is not numeric; the numeric fields are: %2</source>
        <translation>Поле %1 не числовое; числовые поля: %2</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="724" />
        <source>Field %1 not found; the numeric fields are: %2</source>
        <translation>Поле %1 не найдено; числовые поля: %2</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="755" />
        <source>Field %1 not found</source>
        <translation>Поле %1 не найдено</translation>
    </message>
    <message numerus="yes">
        <location filename="../ExplorerWindow.cpp" line="806" />
        <source>Automatic choices for %n field(s)</source>
        <translation><numerusform>Автоматический выбор для %n поля</numerusform><numerusform>Автоматический выбор для %n полей</numerusform><numerusform>Автоматический выбор для %n полей</numerusform></translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="849" />
        <source>Open a database and pick a table or a query first</source>
        <translation>Сначала откройте базу данных и выберите таблицу или запрос</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="853" />
        <source>Tick at least one numeric field to train on</source>
        <translation>Отметьте хотя бы одно числовое поле для обучения</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="859" />
        <source>The seed '%1' is no whole number in 0..4294967295</source>
        <translation>Зерно «%1» — не целое число в 0..4294967295</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="873" />
        <source>Training...</source>
        <translation>Обучение...</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="874" />
        <source>Training; Esc cancels</source>
        <translation>Обучение; Esc отменяет</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="922" />
        <source>Fields: %1</source>
        <translation>Поля: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="924" />
        <source>Key: %1</source>
        <translation>Ключ: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="925" />
        <source>Map: %1 x %2 %3</source>
        <translation>Карта: %1 x %2 %3</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="931" />
        <source>Schedule: %1, rate %2 to %3, radius %4 to %5, %6 epochs (train epoch %7)</source>
        <translation>График: %1, скорость от %2 до %3, радиус от %4 до %5, %6 эпох (эпоха обучения %7)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="936" />
        <source>Clusters: %1</source>
        <translation>Кластеры: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="937" />
        <source>Records: %1</source>
        <translation>Записи: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="938" />
        <source>Quantization error: %1</source>
        <translation>Ошибка квантования: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="939" />
        <source>Topographic error: %1</source>
        <translation>Топографическая ошибка: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="941" />
        <source>Warning: %1</source>
        <translation>Предупреждение: %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="984" />
        <source>Train a map first</source>
        <translation>Сначала обучите карту</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1001" />
        <source>Wrote the model %1</source>
        <translation>Модель записана в %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1009" />
        <source>Open a database and pick a table or a query first: the model maps its records</source>
        <translation>Сначала откройте базу данных и выберите таблицу или запрос: модель отображает их записи</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1027" />
        <source>Mapped the records on the model %1</source>
        <translation>Записи отображены на модель %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1035" />
        <source>Wrote the assignments %1</source>
        <translation>Назначения записаны в %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1058" />
        <source>Wrote the table %1</source>
        <translation>Таблица %1 записана</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1065" />
        <source>Wrote the figures into %1</source>
        <translation>Рисунки записаны в %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1072" />
        <source>Wrote the page %1</source>
        <translation>Страница записана в %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1077" />
        <source>Open database</source>
        <translation>Открыть базу данных</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1078" />
        <source>SQLite databases (*.sqlite *.sqlite3 *.db);;All files (*)</source>
        <translation>Базы данных SQLite (*.sqlite *.sqlite3 *.db);;Все файлы (*)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1093" />
        <source>No database aliases are defined; put them in %1</source>
        <translation>Псевдонимы баз данных не заданы; запишите их в %1</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1097" />
        <source>Open alias</source>
        <translation>Открыть псевдоним</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1097" />
        <source>Database alias:</source>
        <translation>Псевдоним базы данных:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1104" />
        <source>Open model</source>
        <translation>Открыть модель</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1105" />
        <location filename="../ExplorerWindow.cpp" line="1113" />
        <source>Models (*.model);;All files (*)</source>
        <translation>Модели (*.model);;Все файлы (*)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1112" />
        <source>Save model</source>
        <translation>Сохранить модель</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1120" />
        <source>Export assignments</source>
        <translation>Экспорт назначений</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1121" />
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Файлы CSV (*.csv);;Все файлы (*)</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1129" />
        <location filename="../ExplorerWindow.cpp" line="1137" />
        <source>Write table</source>
        <translation>Записать таблицу</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1130" />
        <source>Name of the new table of every record's cell:</source>
        <translation>Имя новой таблицы с ячейкой каждой записи:</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1137" />
        <source>The table %1 exists already. Replace it?</source>
        <translation>Таблица %1 уже существует. Заменить её?</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1148" />
        <source>Export figures into</source>
        <translation>Экспорт рисунков в</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1155" />
        <source>Export HTML page</source>
        <translation>Экспорт HTML-страницы</translation>
    </message>
    <message>
        <location filename="../ExplorerWindow.cpp" line="1156" />
        <source>HTML pages (*.html);;All files (*)</source>
        <translation>HTML-страницы (*.html);;Все файлы (*)</translation>
    </message>
</context>
<context>
    <name>PlaneBrowser</name>
    <message>
        <location filename="../PlaneBrowser.cpp" line="99" />
        <source>Key:</source>
        <translation>Ключ:</translation>
    </message>
    <message>
        <location filename="../PlaneBrowser.cpp" line="105" />
        <source>All records</source>
        <translation>Все записи</translation>
    </message>
    <message>
        <location filename="../PlaneBrowser.cpp" line="161" />
        <source>No record has the key %1</source>
        <translation>Нет записи с ключом %1</translation>
    </message>
    <message>
        <location filename="../PlaneBrowser.cpp" line="349" />
        <source>Cell (%1, %2)</source>
        <translation>Ячейка (%1, %2)</translation>
    </message>
    <message>
        <location filename="../PlaneBrowser.cpp" line="349" />
        <source>Hits: %1</source>
        <translation>Попаданий: %1</translation>
    </message>
    <message>
        <location filename="../PlaneBrowser.cpp" line="352" />
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
</TS>