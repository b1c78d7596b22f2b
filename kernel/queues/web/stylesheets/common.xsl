<?xml version="1.0" encoding="UTF-8"?>
<!-- The parts every view stylesheet shares: the page around the table of checks, the summary
     and one row per check. A view stylesheet imports this one and, to list the checks its own
     way, gives its own template for "monitor" in the mode "rows". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

<xsl:output method="html" encoding="UTF-8" indent="yes" doctype-system="about:legacy-compat"/>

<!-- A tree without checks gives one check element whose fields are all empty. -->
<xsl:variable name="checks" select="/monitor/check[id != '']"/>

<xsl:template match="/">
  <html lang="en">
    <head>
      <meta charset="utf-8"/>
      <meta http-equiv="refresh" content="60"/>
      <title><xsl:value-of select="monitor/xslname"/></title>
      <link rel="icon" href="data:,"/>
      <link rel="stylesheet" href="css/tarrowind.css"/>
    </head>
    <body>
      <div class="view">
        <h1><xsl:value-of select="monitor/xslname"/></h1>
        <xsl:if test="normalize-space(monitor/xsldescription) != ''">
          <p class="description"><xsl:value-of select="monitor/xsldescription"/></p>
        </xsl:if>
        <p class="refreshed">Updated <xsl:value-of select="monitor/xslrefreshtime"/></p>
        <ul class="summary">
          <li><xsl:value-of select="count($checks)"/> checks</li>
          <li class="bad"><xsl:value-of select="count($checks[number(result-sortorder) &lt;= 1003])"/> failed</li>
          <li><xsl:value-of select="count($checks[result-sortorder = '1004'])"/> uncertain</li>
          <li class="ok"><xsl:value-of select="count($checks[result-sortorder = '1007'])"/> succeeded</li>
          <li><xsl:value-of select="count($checks[processing = '1'])"/> running</li>
        </ul>
        <table class="checks">
          <tr>
            <th>Result</th>
            <th>Check</th>
            <th>Type</th>
            <th>Host</th>
            <th>Folder</th>
            <th>Data</th>
            <th>Explanation</th>
            <th>Updated</th>
          </tr>
          <xsl:apply-templates select="monitor" mode="rows"/>
        </table>
      </div>
    </body>
  </html>
</xsl:template>

<!-- All checks, the worst state first, then by folder and name. -->
<xsl:template match="monitor" mode="rows">
  <xsl:call-template name="sorted-rows">
    <xsl:with-param name="rows" select="$checks"/>
    <xsl:with-param name="empty">No checks are configured.</xsl:with-param>
  </xsl:call-template>
</xsl:template>

<xsl:template name="sorted-rows">
  <xsl:param name="rows"/>
  <xsl:param name="empty"/>
  <xsl:choose>
    <xsl:when test="count($rows) = 0">
      <tr><td class="empty" colspan="8"><xsl:value-of select="$empty"/></td></tr>
    </xsl:when>
    <xsl:otherwise>
      <xsl:apply-templates select="$rows" mode="row">
        <xsl:sort select="result-sortorder" data-type="number"/>
        <xsl:sort select="folder"/>
        <xsl:sort select="displayname"/>
      </xsl:apply-templates>
    </xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template match="check" mode="row">
  <tr>
    <td>
      <span>
        <xsl:attribute name="class">state s<xsl:value-of select="result-sortorder"/><xsl:if test="processing = '1'"> processing</xsl:if></xsl:attribute>
        <xsl:if test="processing = '1'">
          <xsl:attribute name="title">Running now; the previous result is shown</xsl:attribute>
        </xsl:if>
        <xsl:value-of select="result"/>
      </span>
    </td>
    <td><xsl:value-of select="displayname"/></td>
    <td><xsl:value-of select="type"/></td>
    <td><xsl:value-of select="host"/></td>
    <td><xsl:value-of select="folder"/></td>
    <td><xsl:value-of select="data"/></td>
    <td class="explanation">
      <xsl:value-of select="explanation"/>
      <xsl:if test="normalize-space(comments) != ''">
        <br/><small><xsl:value-of select="comments"/></small>
      </xsl:if>
    </td>
    <td><xsl:value-of select="update"/></td>
  </tr>
</xsl:template>

</xsl:stylesheet>
