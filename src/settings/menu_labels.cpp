/*
 * Holds the translated menu labels as one constant table and hands it out read-only. A row is a
 * key followed by its German, Japanese, Chinese, Korean and Spanish text, and there is no English
 * column. The columns are filled by position, so two texts swapped within a row would still
 * compile and show up under the wrong language. The declared row count must be changed together
 * with the rows: one row too many fails to compile, but one too few compiles and leaves an empty
 * row at the end.
 */
#include "settings/menu_labels.h"

#include <array>

namespace qrv::settings {
namespace {

// A label ends in "…" (one character) where the entry opens a dialog, as each language's
// desktop menus do.
constexpr std::array<MenuLabelRow, 61> kRows = {{
    // key                     de                                ja                                  zh                     ko                                es
    {"menu.File",              "Datei",                          "ファイル",                         "文件",                 "파일",                           "Archivo"},
    {"menu.Edit",              "Bearbeiten",                     "編集",                             "编辑",                 "편집",                           "Edición"},
    {"menu.View",              "Darstellung",                    "表示",                             "显示",                 "보기",                           "Visualización"},
    {"menu.Process",           "Verarbeiten",                    "処理",                             "处理",                 "처리",                           "Procesar"},
    {"menu.Account",           "Konto",                          "アカウント",                       "账户",                 "계정",                           "Cuenta"},
    {"menu.Help",              "Hilfe",                          "ヘルプ",                           "帮助",                 "도움말",                         "Ayuda"},
    {"app.about",              "Über Qorvin",                    "Qorvin について",                  "关于 Qorvin",          "Qorvin에 관하여",                "Acerca de Qorvin"},
    {"app.preferences",        "Einstellungen…",                 "環境設定…",                        "偏好设置…",            "환경설정…",                      "Preferencias…"},
    {"app.services",           "Dienste",                        "サービス",                         "服务",                 "서비스",                         "Servicios"},
    {"app.hide",               "Qorvin ausblenden",              "Qorvin を隠す",                    "隐藏 Qorvin",          "Qorvin 가리기",                  "Ocultar Qorvin"},
    {"app.hide_others",        "Andere ausblenden",              "ほかを隠す",                       "隐藏其他",             "기타 가리기",                    "Ocultar otros"},
    {"app.show_all",           "Alle einblenden",                "すべてを表示",                     "全部显示",             "모두 보기",                      "Mostrar todo"},
    {"app.quit",               "Qorvin beenden",                 "Qorvin を終了",                    "退出 Qorvin",          "Qorvin 종료",                    "Salir de Qorvin"},
    {"file.new_project",       "Neues Projekt",                  "新規プロジェクト",                 "新建项目",             "새로운 프로젝트",                "Nuevo proyecto"},
    {"file.open_project",      "Projekt öffnen…",                "プロジェクトを開く…",              "打开项目…",            "프로젝트 열기…",                 "Abrir proyecto…"},
    {"file.save_project",      "Projekt sichern",                "プロジェクトを保存",               "保存项目",             "프로젝트 저장",                  "Guardar proyecto"},
    {"file.save_project_as",   "Projekt sichern unter…",         "プロジェクトを別名で保存",         "项目另存为",           "프로젝트를 다른 이름으로 저장",  "Guardar proyecto como"},
    {"file.close_project",     "Projekt schließen",              "プロジェクトを閉じる",             "关闭项目",             "프로젝트 닫기",                  "Cerrar proyecto"},
    {"file.import",            "Importieren…",                   "読み込む…",                        "导入…",                "가져오기…",                      "Importar…"},
    {"file.close_input",       "Video schließen",                "ビデオを閉じる",                   "关闭视频",             "비디오 닫기",                    "Cerrar vídeo"},
    {"file.close_all_inputs",  "Alle Videos schließen",          "すべてのビデオを閉じる",           "关闭所有视频",         "모든 비디오 닫기",               "Cerrar todos los vídeos"},
    {"file.model_manager",     "Modellverwaltung",               "モデルマネージャ",                 "模型管理器",           "모델 관리자",                    "Gestor de modelos"},
    {"edit.copy_settings",     "Einstellungen kopieren",         "設定をコピー",                     "拷贝设置",             "설정 복사하기",                  "Copiar ajustes"},
    {"edit.paste_settings",    "Einstellungen einsetzen",        "設定をペースト",                   "粘贴设置",             "설정 붙여넣기",                  "Pegar ajustes"},
    {"edit.mark_in",           "In-Punkt setzen",                "イン点を設定",                     "设定入点",             "시작 지점 설정",                 "Marcar entrada"},
    {"edit.mark_out",          "Out-Punkt setzen",               "アウト点を設定",                   "设定出点",             "종료 지점 설정",                 "Marcar salida"},
    {"edit.clear_in_out",      "In- und Out-Punkt löschen",      "イン点とアウト点を消去",           "清除入点和出点",       "시작 및 종료 지점 지우기",       "Borrar entrada y salida"},
    {"edit.crop",              "Beschneiden",                    "クロップ",                         "裁剪",                 "크롭",                           "Recortar"},
    {"edit.close_all_tabs",    "Alle Tabs schließen",            "すべてのタブを閉じる",             "关闭所有标签页",       "모든 탭 닫기",                   "Cerrar todas las pestañas"},
    {"cut",                    "Ausschneiden",                   "カット",                           "剪切",                 "오려두기",                       "Cortar"},
    {"copy",                   "Kopieren",                       "コピー",                           "拷贝",                 "복사하기",                       "Copiar"},
    {"paste",                  "Einsetzen",                      "ペースト",                         "粘贴",                 "붙여넣기",                       "Pegar"},
    {"select_all",             "Alles auswählen",                "すべてを選択",                     "全选",                 "전체 선택",                      "Seleccionar todo"},
    {"view.back_to_in",        "Zum In-Punkt",                   "イン点へ戻る",                     "回到入点",             "시작 지점으로 이동",             "Ir a la entrada"},
    {"view.step_back",         "Ein Bild zurück",                "1フレーム戻る",                    "后退一帧",             "한 프레임 뒤로",                 "Retroceder un fotograma"},
    {"view.play",              "Wiedergabe",                     "再生",                             "播放",                 "재생",                           "Reproducir"},
    {"view.step_forward",      "Ein Bild vor",                   "1フレーム進む",                    "前进一帧",             "한 프레임 앞으로",               "Avanzar un fotograma"},
    {"view.forward_to_out",    "Zum Out-Punkt",                  "アウト点へ進む",                   "前往出点",             "종료 지점으로 이동",             "Ir a la salida"},
    {"view.prev_video",        "Vorheriges Video",               "前のビデオ",                       "上一个视频",           "이전 비디오",                    "Vídeo anterior"},
    {"view.next_video",        "Nächstes Video",                 "次のビデオ",                       "下一个视频",           "다음 비디오",                    "Vídeo siguiente"},
    {"view.fit",               "An Fenster anpassen",            "ウインドウに合わせる",             "适合窗口",             "윈도우에 맞추기",                "Ajustar a la ventana"},
    {"view.single",            "Einzelansicht",                  "シングル表示",                     "单一视图",             "단일 보기",                      "Vista única"},
    {"view.split",             "Geteilte Ansicht",               "分割表示",                         "拆分视图",             "분할 보기",                      "Vista dividida"},
    {"view.sbs",               "Nebeneinander",                  "左右に並べて表示",                 "并排视图",             "나란히 보기",                    "Lado a lado"},
    {"view.hide_filters",      "Filter ausblenden",              "フィルタを隠す",                   "隐藏滤镜",             "필터 가리기",                    "Ocultar filtros"},
    {"view.full_preview",      "Vollständige Vorschau",          "フルプレビュー",                   "完整预览",             "전체 미리보기",                  "Vista previa completa"},
    {"fullscreen",             "Vollbildmodus",                  "フルスクリーンにする",             "进入全屏幕",           "전체 화면 시작",                 "Activar pantalla completa"},
    {"process.export",         "Exportieren",                    "書き出す",                         "导出",                 "내보내기",                       "Exportar"},
    {"process.export_all",     "Alle exportieren (aktuelle Einstellungen)", "すべて書き出し（現在の設定）", "全部导出（当前设置）", "모두 내보내기(현재 설정)", "Exportar todo (ajustes actuales)"},
    {"process.open_cmd",       "Befehlszeile öffnen",            "コマンドラインを開く",             "打开命令行",           "명령줄 열기",                    "Abrir línea de comandos"},
    {"process.show_preview_cmd", "Vorschaubefehl anzeigen",      "プレビューのコマンドを表示",       "显示预览命令",         "미리보기 명령 보기",             "Mostrar comando de vista previa"},
    {"process.show_export_cmd", "Exportbefehl anzeigen",         "書き出しのコマンドを表示",         "显示导出命令",         "내보내기 명령 보기",             "Mostrar comando de exportación"},
    {"process.benchmark",      "Leistungstest",                  "ベンチマーク",                     "性能测试",             "벤치마크",                       "Prueba de rendimiento"},
    {"account.my_account",     "Mein Konto",                     "マイアカウント",                   "我的账户",             "내 계정",                        "Mi cuenta"},
    {"account.check_updates",  "Nach Updates suchen…",           "アップデートを確認…",              "检查更新…",            "업데이트 확인…",                 "Buscar actualizaciones…"},
    {"account.sign_out",       "Abmelden",                       "サインアウト",                     "退出登录",             "로그아웃",                       "Cerrar sesión"},
    {"help.quick_start",       "Schnellstart",                   "クイックスタート",                 "快速入门",             "빠른 시작",                      "Inicio rápido"},
    {"help.release_notes",     "Versionshinweise",               "リリースノート",                   "发行说明",             "릴리스 노트",                    "Notas de la versión"},
    {"help.report_issue",      "Problem melden",                 "問題を報告",                       "报告问题",             "문제 보고",                      "Informar de un problema"},
    {"help.support",           "Support",                        "サポート",                         "支持",                 "지원",                           "Soporte"},
    {"help.licenses",          "Open-Source-Lizenzen",           "オープンソースライセンス",         "开源许可",             "오픈 소스 라이선스",             "Licencias de código abierto"},
}};

}  // namespace

// The span refers to constant storage that exists for the whole run, so callers may keep it and
// read it from several threads without copying. Its length comes from the array, here 61, with
// "menu.File" at index 0 and "help.licenses" at index 60. Rows come in the order written above,
// grouped by menu and not sorted by key, so a binary search by key would miss entries. Byte length
// is not character count in these texts: "Einstellungen…" is 14 characters but 16 bytes in UTF-8,
// because the ellipsis takes three.
std::span<const MenuLabelRow> menu_label_table() { return kRows; }

}  // namespace qrv::settings
