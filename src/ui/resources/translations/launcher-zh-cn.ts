<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>Vanto</source>
        <translation>万拓</translation>
    </message>
    <message>
        <source>Another %1 is already running, please try again later.</source>
        <translation>%1已经执行，请稍后再试</translation>
    </message>
    <message>
        <source>Connect to host...</source>
        <translation>正在连接至网路...</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>下载中...</translation>
    </message>
    <message>
        <source>Download failed!!</source>
        <translation>下载失败!!</translation>
    </message>
    <message>
        <source>Download failed!!&lt;br/&gt;Please retry later or download latest version &lt;a href=&quot;%1/%2/%3&quot;&gt;%4&lt;/a&gt;</source>
        <translation>下载失败!!&lt;br/&gt;请稍后再试或下载最新版本&lt;a href=&quot;%1/%2/%3&quot;&gt;%4&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Download failed: not enough disk space!!</source>
        <translation>下载失败：磁盘空间不足!!</translation>
    </message>
    <message>
        <source>Connection problem, trying again (%1)...</source>
        <translation>连接出现问题，正在重试 (%1)...</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Download succeed!!</source>
        <translation>下载完成!!</translation>
    </message>
    <message>
        <source>Failed to start %1...</source>
        <translation>启动 %1 失败...</translation>
    </message>
    <message>
        <source>Start %1...</source>
        <translation>启动 %1...</translation>
    </message>
    <message>
        <source>The latest %1 is already downloaed</source>
        <translation>已经下载最新版本的%1</translation>
    </message>
</context>
<!-- Qt's own texts that the launcher's windows show: the button of a message box, and the
     entry of the status text's context menu. Qt translates them in these contexts. -->
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>QWidgetTextControl</name>
    <message>
        <source>Copy &amp;Link Location</source>
        <translation>复制链接地址(&amp;L)</translation>
    </message>
</context>
</TS>
